-- GIF captures end to end (capture_run.sh checks the files; run with -gif_len 1 -gif_scale 2):
-- a full ring of one second saved to the desktop at gif_scale, then a fresh recording of five
-- frames with an extended colour saved to the output folder at scale 3.
f = 0
function _update()
 f += 1
 if f == 40 then
  extcmd("video")
  extcmd("rec")
  pal(1, 129, 1)
 elseif f == 45 then
  extcmd("video", 3, 1)
  printh("ok saved")
 elseif f == 47 then
  extcmd("shutdown")
 elseif f > 90 then
  printh("fail still running after shutdown")
  stop()
 end
end
function _draw()
 cls(1)
 rectfill(0, 0, 63, 63, 8)
 -- one pixel moves each frame; everything else stays
 pset(f % 128, 100, 7)
end
