-- Calls of global and local functions with a few arguments.
function gadd(a, b) return a + b end
local function ladd(a, b) return a + b end
local function lmix(a, b, c) return ladd(a, b) - c end
local s = 0
for outer = 1, 1000 do
  for i = 1, 10000 do
    s = gadd(s, 1)
    s = ladd(s, 2)
    s = lmix(s, 1, 4)
  end
end
printh(s)
