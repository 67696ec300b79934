-- A screenshot every frame: the capture limits let a few a second through and stop at the
-- minute's cap, which 3.5 s at 30 fps reach as surely as 10 s would.
f = 0
function _update()
 f += 1
 extcmd("screen", 1)
 if f == 105 then
  printh("ok flood")
  stop()
 end
end
function _draw() cls(f % 16) end
