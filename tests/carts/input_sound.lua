-- sfx and music argument rules, seen through the sound rows of stat (16-26, 46-57). The player
-- runs without an audio device here, so nothing advances between two calls of a frame.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
function rows(from, to)
 local s = ""
 for i = from, to do s = s..stat(i).." " end
 return s
end
function count(...) return select("#", ...) end

-- sfx n is 68 bytes at 0x3200 + 68 n: speed at byte 65
for n = 0, 63 do poke(0x3200 + 68 * n + 65, 16) end
-- patterns 0 and 63 play sfx 1-4 and 10-13 (bit 6 of a column byte would silence it)
for c = 0, 3 do
 poke(0x3100 + c, 1 + c)
 poke(0x3100 + 63 * 4 + c, 10 + c)
end

check("silent channels", rows(16, 26), "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 ")
check("silent moments", rows(46, 56), "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 ")
check("stat(57) no music", stat(57), false)

check("sfx() returns nothing", count(sfx()), 0)
check("sfx(3, 4) returns nothing", count(sfx(3, 4)), 0)
check("sfx(3, -3) returns nothing", count(sfx(3, -3)), 0)
check("sfx(3, -2.01) returns nothing", count(sfx(3, -2.01)), 0)
check("nothing played", rows(16, 19), "-1 -1 -1 -1 ")

check("sfx(3) takes channel 0", sfx(3), 0)
check("sfx(70) plays sfx 63", sfx(70), 1)
check("sfx(2, 2, 40) on channel 2", sfx(2, 2, 40), 2)
check("sfx(9, 3.9) on channel 3", sfx(9, 3.9), 3)
check("channel sfx", rows(16, 19), "3 63 2 9 ")
check("notes: offset held to 31", rows(20, 23), "0 0 31 0 ")
check("moment rows fall back to live ones", rows(46, 53), "3 63 2 9 0 0 31 0 ")
check("sfx(63, -2) returns nothing", count(sfx(63, -2)), 0)
check("sfx 63 stopped", rows(16, 19), "3 -1 2 9 ")
check("sfx(64, -2) stops nothing", count(sfx(64, -2)), 0)
check("sfx(3) again replaces itself", sfx(3), 0)
check("sfx(-2) returns nothing", count(sfx(-2)), 0)
check("sfx(-2) leaves them playing", rows(16, 19), "3 -1 2 9 ")
check("sfx(-1) returns -1", sfx(-1), -1)
check("sfx(-1) stops the console channels", rows(16, 23), "-1 -1 -1 -1 -1 -1 -1 -1 ")
check("sfx(4, 1) returns 1", sfx(4, 1), 1)
check("sfx(-1, 1) stops channel 1", sfx(-1, 1), -1)
check("channel 1 stopped", stat(17), -1)

check("music(-5) returns nothing", count(music(-5)), 0)
check("music plays", stat(57), true)
check("pattern 0", stat(24), 0)
check("no pattern finished", stat(25), 0)
check("ticks in the pattern", stat(26) >= 0 and stat(26) < 512, true)
check("music columns behind free channels", rows(16, 19), "1 2 3 4 ")
check("music moment falls back", stat(54), 0)
check("sfx(7) with mask 0 takes channel 0", sfx(7), 0)
check("sfx 7 in front of column 0", stat(16), 7)
sfx(-1)
music(100, 0, 1)
check("music(100) is pattern 63", stat(24), 63)
check("pattern 63 columns", rows(16, 19), "10 11 12 13 ")
check("sfx(7) with mask 1 skips channel 0", sfx(7), 1)
sfx(-1)
check("music(-1) returns nothing", count(music(-1)), 0)
check("music stopped", stat(57), false)
check("stopped rows", rows(16, 26), "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 ")

music(0)
music(-1, 500)
check("music fading out still plays", stat(57), true)
frames = 0
function _update()
 frames += 1
 if frames == 45 then
  check("music faded out after 1.5 s", stat(57), false)
  check("faded rows", rows(16, 26), "-1 -1 -1 -1 -1 -1 -1 -1 -1 -1 -1 ")
  stop()
 end
end
