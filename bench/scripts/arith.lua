-- A mix of additions, products, quotients and remainders on small values.
local acc = 0
for outer = 1, 2800 do
  for i = 1, 10000 do
    local x = i % 97
    local y = (x * 3 + outer) / 4
    acc = (acc + y * 2 - x) % 1000
  end
end
printh(acc)
