-- extcmd end to end (extcmd_run.sh checks the files): screenshots to the desktop at the set scale
-- and to the output folder at scale 2, an output name that tries to leave its folder, a video
-- with nothing recorded, the folder opener asked 11 times by extcmd and 300 times by folder()
-- (which shares its limit), an audio recording saved to the output folder once the capture limit
-- of a second has passed, then shutdown.
f = 0
function _update()
 f += 1
 if f == 3 then
  extcmd("screen")
  extcmd("screen", 2, 1)
  extcmd("set_filename", "/tmp/ruma7_extcmd_escape/../shot.png")
  extcmd("screen", 1)
  extcmd("set_filename")
  extcmd("set_title", "../../title/x")
  extcmd("rec")
  extcmd("video", 1, 1)
  for i = 1, 11 do extcmd("folder") end
  for i = 1, 300 do folder() end
  extcmd("no_such_command")
  extcmd("audio_rec")
  sfx(0)
  printh("ok commands")
 elseif f == 40 then
  extcmd("audio_end", 1)
 elseif f == 42 then
  extcmd("shutdown")
 elseif f > 90 then
  printh("fail still running after shutdown")
  stop()
 end
end
function _draw()
 cls(1)
 rectfill(0, 0, 63, 63, 8)
 circfill(96, 96, 20, 12)
end
