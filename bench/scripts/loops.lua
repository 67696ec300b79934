-- Nested numeric loops with a little work inside.
local n = 0
for a = 1, 2000 do
  for b = 1, 300 do
    for c = 1, 100 do
      n = n + 1
      if n > 10000 then n = n - 10000 end
    end
  end
end
printh(n)
