-- 16.16 numbers: wrap-around, division by zero, numerals and number text.
printh(32767 + 1)
printh(-32768 - 1)
printh(-(-32768))
local big, k = 200, 0
printh(big * big)
printh(256 * 256)
printh(1 / 0)
printh(-1 / 0)
printh(0 / 0)
printh(5 % 0)
printh(1 / 3)
printh(2 / 3)
printh(0x7fff.ffff)
printh(0x1.8)
printh(0b101.1)
printh(0x10000)
printh(32768)
printh(65536)
printh("1e5" + 0)
printh(0.1)
printh(-0.1)
printh(0x0.0001)
printh(-0x0.0001)
printh(0x0.0007)
printh("0b11" + 0)
printh(" 12 " + 1)
printh(1 / 3 .. "")
local n = 0
for i = 32760, 32767 do n = n + 1 end
printh(n)
n = 0
for i = -32760, -32768, -1 do n = n + 1 end
printh(n)
n = 0
for i = 1, 10, 0 do n = n + 1 end
for i = 10, 1, 0 do n = n + 1 end
printh(n)
local s = "x"
for i = 1, 15 do s = s .. s end
printh(#s)
