-- What the libraries give for 16.16 numbers: the maths functions through the C library's real
-- functions (rounded to the nearest 16.16 number, clamped to its range, 0 for no number),
-- format's numeric conversions, bit32 results that keep their low 16 bits, and integer
-- arguments that are the floored integer parts.
local function show(...)
  local t, s = pack(...), ""
  for i = 1, t.n do s = s .. tostring(t[i]) .. "|" end
  printh(s)
end
show(math.pi, math.huge, -math.huge)
show(math.floor(3.7), math.floor(-3.7), math.ceil(3.2), math.ceil(-3.2), math.ceil(5))
show(math.abs(-5.5), math.abs(7), math.abs(-32768))
show(math.sqrt(2), math.sqrt(16), math.sqrt(-1), math.sqrt(32767))
show(math.sin(math.pi / 2), math.cos(0), math.cos(math.pi), math.tan(0.5))
show(math.asin(1), math.acos(0), math.atan(1), math.atan2(1, -1), math.atan2(-1, 0))
show(math.sinh(1), math.cosh(1), math.tanh(0.5))
show(math.exp(1), math.exp(11), math.exp(-20))
show(math.log(10), math.log(8, 2), math.log(1000, 10), math.log(27, 3), math.log(0))
show(math.pow(2, 10), math.pow(2, 15), math.pow(2, 0.5), math.pow(-8, 1 / 3))
show(math.fmod(7, 3), math.fmod(-7, 3), math.fmod(7.5, 2), math.fmod(1, 0), math.fmod(-32768, -1))
show(math.modf(3.25))
show(math.modf(-3.25))
show(math.frexp(12))
show(math.frexp(-0.375))
show(math.ldexp(0.75, 4), math.ldexp(1, 20), math.ldexp(3, -1))
show(math.min(3, -1, 2), math.max(1.5, 1.25), math.min(7), math.max(-32768, 32767.5))
show(math.deg(math.pi), math.rad(180), math.deg(1))
show(math.floor("2.5"), math.sqrt("9"))
-- random: the C library's generator, seeded; only its properties are fixed here.
math.randomseed(7)
local first = {math.random(), math.random(100), math.random(3, 5)}
math.randomseed(7)
show(math.random() == first[1], math.random(100) == first[2], math.random(3, 5) == first[3])
local ok = true
for i = 1, 200 do
  local r, d, e = math.random(), math.random(6), math.random(-2, 2)
  if r < 0 or r >= 1 or d < 1 or d > 6 or d ~= math.floor(d) or e < -2 or e > 2 or e ~= math.floor(e) then
    ok = false
  end
end
show(ok)
-- format: integer conversions take the floored integer part; o, u, x and X take it as an
-- unsigned 32-bit value; e, f, g take the exact value.
printh(string.format("%d %d %i %d", 3.7, -3.7, 32767.99, -0.5))
printh(string.format("%x %X %u %o", -1, -2, -3, -1))
printh(string.format("%f|%.2f|%.10f|%e|%g|%G", 1 / 3, 0.1, 0.1, 1.5, 1 / 3, 0x0.0001))
printh(string.format("%5.1f|%-8.3f|%+.1e", -32768, 32767.99998, 2.5))
printh(string.format("%c%c", 65.9, 66.1))
printh(string.format("%s %s %q", 1 / 3, -0.5, 2.25))
printh(string.format("%5.3s|", 1 / 3))
-- bit32 results keep their low 16 bits.
show(bit32.bnot(0), bit32.band(), bit32.lshift(1, 16), bit32.lshift(3, 15), bit32.bor(65535))
show(bit32.arshift(-8, 1), bit32.arshift(-1, 40), bit32.rrotate(1, 1), bit32.rshift(-1, 16))
show(bit32.band(5.9, 7), bit32.lshift(1, 3.5), bit32.extract(-1, 28, 4))
-- Positions and counts are integer parts; results from 32768 on wrap.
show(string.sub("hello", 2.9), string.rep("a", 2.5), string.byte("abc", 1.5), string.char(65.5))
local x = string.rep("x", 20000)
show(#(x .. x), string.len(string.rep("y", 16384, "y")), string.len(x .. x .. x))
show(string.find(x .. x .. "!", "!", 1, true))
