-- Desktop outputs, second run: the files the first run wrote are the player's own, so the cart
-- appends to and overwrites them; the user's files stay out of reach.
f = 0
function _update()
 f += 1
 if f == 2 then
  printh("c", "mine.txt", false, true)
  printh("new", "notes.txt", true, true)
  extcmd("set_filename", "photo")
  extcmd("screen", 1)
  printh("ok second")
  stop()
 end
end
function _draw() cls(3) end
