-- Iteration: pairs (printed in sorted order), next, ipairs, inext, nested traversal.
local function sorted_keys(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  for i = 2, #keys do
    local v, j = keys[i], i - 1
    while j >= 1 and tostring(keys[j]) > tostring(v) do keys[j + 1] = keys[j]; j = j - 1 end
    keys[j + 1] = v
  end
  return keys
end

local t = {10, 20, 30, alpha = 1, beta = 2, gamma = 3, [100] = "h", [-5] = "m"}
local line = ""
for _, k in ipairs(sorted_keys(t)) do line = line .. tostring(k) .. "=" .. tostring(t[k]) .. " " end
printh(line)
local n = 0
for k, v in pairs(t) do n = n + 1 end
printh(n)
local k, v = next({})
printh(tostring(k) .. " " .. tostring(v))
k, v = next({7})
printh(k .. " " .. v)
line = ""
for i, v2 in ipairs({"a", "b", "c", nil, "e"}) do line = line .. i .. v2 end
printh(line)
line = ""
for i, v2 in inext, {5, 6, 7} do line = line .. i .. ":" .. v2 .. " " end
printh(line)
-- array part first: pairs over a pure list in order
line = ""
local list = {}
for i = 1, 10 do list[i] = i * i end
for i, v2 in pairs(list) do line = line .. v2 .. " " end
printh(line)
-- clearing fields during traversal is allowed
local h = {}
for i = 1, 50 do h["k" .. i] = i end
for key in pairs(h) do h[key] = nil end
printh(tostring(next(h)))
-- sum through next directly
local sum, key, val = 0, nil, nil
local bag = {a = 5, b = 6, c = 7}
repeat
  key, val = next(bag, key)
  if key then sum = sum + val end
until key == nil
printh(sum)
-- word counts, printed sorted
local text = {"the", "cat", "and", "the", "hat", "and", "the", "bat"}
local counts = {}
for _, w in ipairs(text) do counts[w] = (counts[w] or 0) + 1 end
line = ""
for _, w in ipairs(sorted_keys(counts)) do line = line .. w .. counts[w] .. " " end
printh(line)
