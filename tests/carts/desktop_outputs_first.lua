-- Desktop outputs, first run (desktop_outputs_run.sh checks the files): the user's notes.txt and
-- photo.png are on the desktop; the cart writes under those names and under a new one.
f = 0
function _update()
 f += 1
 if f == 2 then
  printh("one", "notes.txt", true, true)
  printh("two", "notes.txt", false, true)
  printh("a", "mine.txt", true, true)
  printh("b", "mine.txt", false, true)
  extcmd("set_filename", "photo")
  extcmd("screen")
  printh("ok first")
  stop()
 end
end
function _draw() cls(2) rectfill(0, 0, 63, 63, 8) end
