-- Every drawing primitive into one frame, saved with extcmd("screen") once the frame is shown:
-- the picture compared byte for byte between builds (the ARM check of .ci/cross). Sprites, map
-- cells and flags are set from the script so that the cart needs no data section.
for i = 0, 63 do sset(i % 16 + 8 * (i \ 16 % 2), i \ 16, i % 16) end
for y = 0, 7 do for x = 0, 7 do sset(16 + x, y, (x + y) % 16) end end
for y = 0, 3 do for x = 0, 7 do mset(x, y, (x + y) % 3) end end
fset(1, 0, true)

f = 0
function _draw()
 f += 1
 cls(1)
 -- pixels and lines
 for i = 0, 15 do pset(i, 0, i) end
 line(0, 2, 40, 12, 7)
 line(40, 30)
 line(127, 0, 90, 40, 9)
 -- boxes, rounded boxes, circles and ovals, with a fill pattern on some
 rect(2, 14, 20, 26, 8)
 rectfill(22, 14, 36, 26, 11)
 fillp(0x5a5a)
 rectfill(38, 14, 52, 26, 0x4c)
 fillp()
 rrect(54, 14, 20, 12, 4, 12)
 rrectfill(76, 14, 20, 12, 3, 13)
 circ(12, 40, 8, 10)
 circfill(32, 40, 9, 14)
 oval(44, 32, 70, 46, 6)
 ovalfill(72, 32, 100, 48, 15)
 fillp(0x8421.8)
 circfill(112, 40, 10, 2)
 fillp()
 -- sprites: plain, flipped, stretched, transparent colour changed
 spr(0, 2, 52)
 spr(2, 12, 52, 1, 1, true, true)
 palt(0, false)
 palt(3, true)
 sspr(16, 0, 8, 8, 22, 52, 16, 12)
 palt()
 -- the map, all cells and flagged cells only, and a textured line over it
 map(0, 0, 44, 52, 8, 4)
 map(0, 0, 44, 86, 8, 4, 1)
 tline(0, 120, 127, 124, 0, 0, 1 / 8, 0)
 -- clip, camera, palettes and text
 clip(104, 52, 20, 20)
 circfill(114, 62, 14, 3)
 clip()
 camera(-4, -4)
 print("ruma-7 \x80\x81", 100, 78, 7)
 camera()
 pal(7, 8)
 print("pal", 104, 90)
 pal()
 color(12)
 cursor(2, 100)
 print("cursor text")
 print("0123456789", 2, 108, 5)
 pal(1, 129, 1)
 if f == 2 then
  extcmd("screen")
  printh("ok draw_frame saved")
 elseif f == 3 then
  stop()
 end
end
