-- Arithmetic on whole numbers and sixteenths, coercion of numeric strings, comparisons.
local function show(...)
  local s = ""
  for i = 1, select("#", ...) do
    s = s .. (i > 1 and " " or "") .. tostring((select(i, ...)))
  end
  printh(s)
end

show(1 + 2, 7 - 10, 6 * 7, 7 / 2, 1 / 4, -9 / 16)
show(17 % 5, 5.5 % 2, 12 % 4, 2 ^ 10, 3 ^ 3, 0.5 ^ 2)
show(-(-5), - 3 + 1, 2 * -3, 100 - 99.75)
show(32767, -32767, 32000 + 767, -32000 - 767)
show(1 / 16, 3 / 16, 15 / 16, 1.5 + 0.0625, 1000.25 * 4)
show(0x10, 0xff, 0x7fff, 0xA, 12.5)
show("10" + 5, "3" * "4", "0x10" + 0, 10 .. 5, 1.5 .. "")
show(1 < 2, 2 < 1, 2 <= 2, 3 >= 4, 1 == 1, 1 ~= 1, -1 < 0)
show("a" < "b", "abc" < "abd", "Z" < "a", "" < "a", "ab" <= "ab", "b" > "ab")
show(1 == "1", "1" == "1", nil == false, 0 == -0)

-- precedence and associativity
show(2 + 3 * 4, (2 + 3) * 4, 2 ^ 3 ^ 2 / 64, -2 ^ 2, 10 - 4 - 3, 64 / 4 / 2)
show(1 .. 2 .. 3, "a" .. "b" == "ab", not nil, not 0, 1 and 2, nil and 1, false or "x", nil or false)

-- accumulation stays exact in sixteenths
local acc = 0
for i = 1, 160 do acc = acc + 0.0625 end
show(acc)
local prod = 1
for i = 1, 7 do prod = prod * 4 end
show(prod)

-- integer helpers built from the operators
local function floor(x) return x - x % 1 end
local function gcd(a, b) while b ~= 0 do a, b = b, a % b end return a end
show(floor(7.75), floor(3), floor(1 / 2), gcd(1071, 462), gcd(30000, 12345))
local s = 0
for i = 1, 255 do s = s + i end
show(s, s / 255, s % 256)
