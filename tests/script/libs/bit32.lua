-- bit32 on operands and results that fit the 16.16 numbers.
local function show(...)
  local t, s = pack(...), ""
  for i = 1, t.n do s = s .. tostring(t[i]) .. "|" end
  printh(s)
end
show(bit32.band(12, 10), bit32.bor(12, 10), bit32.bxor(12, 10))
show(bit32.band(255, 60, 15), bit32.bor(1, 2, 4, 8), bit32.bxor(7, 1, 2))
show(bit32.bor(), bit32.bxor())
show(bit32.btest(12, 3), bit32.btest(12, 4), bit32.btest())
show(bit32.lshift(1, 4), bit32.lshift(3, 12), bit32.lshift(5, 0), bit32.lshift(1, 40))
show(bit32.rshift(256, 4), bit32.rshift(32767, 14), bit32.rshift(1, 32), bit32.rshift(8, -2))
show(bit32.lshift(64, -3), bit32.arshift(1024, 3), bit32.arshift(100, 40))
show(bit32.lrotate(5, 2), bit32.rrotate(20, 2), bit32.lrotate(3, 32), bit32.rrotate(12, 0))
show(bit32.extract(0x1234, 4, 8), bit32.extract(0x1234, 0), bit32.extract(255, 3, 2))
show(bit32.replace(0x1234, 15, 0, 4), bit32.replace(0, 1, 14), bit32.replace(0x0F0F, 3, 4, 2))
show(bit32.band(-1, 255), bit32.band(-256, 0x7f00))
show(bit32.band("12", 10), bit32.bor("3", 8))
