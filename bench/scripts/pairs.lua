-- Traversing a hash table with pairs.
local h = {}
for i = 1, 2000 do h["key" .. i] = i % 100 end
local s = 0
for round = 1, 6000 do
  for k, v in pairs(h) do s = s + v end
  s = s % 10000
end
printh(s)
