-- _update and _draw at 30 frames per second: the 60th update reports the frame count and time()
-- and stops, about two seconds after the start.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end

updates, draws = 0, 0
function _init() check("init before any update", updates, 0) end
function _update()
 updates += 1
 if updates == 60 then
  printh("frames "..updates.." time "..time())
  check("one draw per update", draws, 59)
  check("time after sixty updates", time() >= 2 and time() < 2.1, true)
  check("frame rate", stat(7), 30)
  stop()
 end
end
function _draw() draws += 1 end
