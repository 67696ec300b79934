-- one second of a 440 hz square wave streamed through the serial sound channel, recorded to a
-- wav file in the output folder. the ring is kept topped up: 5513 bytes play for 22052 samples at 22050 hz.
extcmd("audio_rec")
step = 440 / 5512.5
phase, sent, quiet = 0, 0, 0
function _update()
 while sent < 5513 and stat(108) < 1536 do
  local n = min(256, 5513 - sent)
  for i = 0, n - 1 do
   poke(0x4300 + i, phase < 0.5 and 0xc0 or 0x40)
   phase = (phase + step) % 1
  end
  if serial(0x808, 0x4300, n) != n then printh("fail queued") end
  sent += n
 end
 if sent >= 5513 and stat(108) == 0 then
  quiet += 1
  -- a few frames of silence after the stream, then the recording ends
  if quiet == 4 then
   extcmd("audio_end", 1)
   printh("done")
   extcmd("shutdown")
  end
 end
end
