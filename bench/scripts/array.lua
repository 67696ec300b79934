-- Filling arrays and summing them by index and by ipairs.
local total = 0
for round = 1, 700 do
  local t = {}
  for i = 1, 20000 do t[i] = i % 7 end
  local s = 0
  for i = 1, #t do s = s + t[i] end
  for _, v in ipairs(t) do s = s - v end
  total = (total + s + round) % 10000
end
printh(total)
