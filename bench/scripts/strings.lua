-- Building strings piece by piece and comparing them.
local count = 0
for round = 1, 10000 do
  local s = ""
  for i = 1, 100 do s = s .. "x" .. (i % 10) end
  local parts = {}
  for i = 1, 50 do parts[i] = "k" .. i end
  for i = 2, 50 do if parts[i - 1] < parts[i] then count = count + 1 end end
  count = (count + #s) % 10000
end
printh(count)
