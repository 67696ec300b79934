-- _update60 runs at 60 frames per second and the cart's _update is never called.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end

n = 0
function _update() printh("fail _update called beside _update60") end
function _update60()
 n += 1
 if n == 120 then
  printh("frames "..n.." time "..time())
  check("time after 120 updates", time() >= 2 and time() < 2.05, true)
  check("frame rate", stat(7), 60)
  stop()
 end
end
