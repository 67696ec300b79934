-- Creating closures over locals and calling them.
local function make(k) return function(x) return x + k end end
local s = 0
for outer = 1, 800 do
  for i = 1, 10000 do
    local f = make(i % 10)
    s = f(s) % 10000
  end
end
printh(s)
