local t = {}
for i = 1, 20 do add(t, i * 1.5) end
deli(t, 3) del(t, 6)
local s = 0
for v in next, t do end
for i, v in ipairs(t) do s += v \ 1 end
for k, v in pairs({a = 1, b = 2}) do s ..= k end
printh(s .. " " .. count(t) .. " " .. #t)
printh(tostring(0x7fff.ffff) .. tostring(-0x8000) .. type(nil))
printh(@0x5f00 + %0x10 + $0x20)
printh(0b1011 ^^ 3 << 2 >> 1 >>> 1 <<> 4 >>< 4)
local x = 7 x %= 3 x ^= 2 x |= 8 x &= 12
if (x != 4) printh("x") else printh("y")
while (x > 0) x -= 1
