-- Writes to output names that files_run.sh made FIFOs, one kind a run (the parameter): printh's
-- file, a screenshot, a GIF and an audio recording under a name set with set_filename. Each is
-- refused at once and the cart goes on; "wait" writes its printh file and then runs until a
-- signal ends the player.
row = stat(6)
f = 0
if row == "printh" or row == "wait" then
 printh("a", "x")
elseif row == "screen" then
 extcmd("set_filename", "shot")
elseif row == "video" then
 extcmd("set_filename", "clip")
 extcmd("rec")
elseif row == "audio" then
 extcmd("set_filename", "sound")
 extcmd("audio_rec")
end
if row == "wait" then printh("ok waiting") end

function _update()
 f += 1
 if row == "wait" or f < 8 then return end
 if row == "screen" then
  extcmd("screen", 0, 1)
 elseif row == "video" then
  extcmd("video", 0, 1)
 elseif row == "audio" then
  extcmd("audio_end", 1)
 end
 printh("ok done")
 stop()
end

function _draw()
 cls(f % 16)
end
