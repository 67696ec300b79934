-- Output files end to end (outputs_run.sh checks where they land and their names): two
-- screenshots and a GIF to the output folder, one screenshot to the desktop, an audio recording
-- saved to the output folder and a printh log written in two calls. The captures are spread over
-- more than a second, as the player takes at most four a second.
f = 0
function _update()
 f += 1
 if f == 2 then
  extcmd("screen", 1, 1)
  extcmd("screen", 1, 1)
  extcmd("screen", 1)
  extcmd("rec")
  extcmd("audio_rec")
  printh("first line", "log")
 elseif f == 6 then
  extcmd("video", 1, 1)
 elseif f == 40 then
  extcmd("audio_end", 1)
  printh("second line", "log")
  printh("ok outputs")
  stop()
 end
end
function _draw()
 cls(f % 16)
 rectfill(0, 0, 63, 63, 8)
end
