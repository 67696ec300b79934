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
-- nested traversal of one table and of two, each step asking for the key the other loop gave last
local grid, other = {}, {}
for i = 1, 30 do grid["g" .. i] = i; other[i * 0.5] = i end
local pairs_seen, inner_sum = 0, 0
for k1, v1 in pairs(grid) do
  for k2, v2 in pairs(grid) do pairs_seen = pairs_seen + 1 end
  for k3, v3 in pairs(other) do inner_sum = inner_sum + v3 end
end
printh(pairs_seen .. " " .. inner_sum)
-- long string keys: next finds a key given as another string of the same text
local long = {}
for i = 1, 5 do long["a fairly long key that is longer than forty characters, number " .. i] = i end
local total, lk = 0, nil
repeat
  lk = next(long, lk and ("a fairly long key that is longer than forty characters, number " .. long[lk]) or nil)
  if lk then total = total + long[lk] end
until lk == nil
printh(total)
-- number, boolean and table keys in the hash part, and keys set to nil as they are visited
local mixed, tk = {}, {}
mixed[-3] = 1; mixed[2.5] = 2; mixed[1000] = 3; mixed[true] = 4; mixed[tk] = 5; mixed.s = 6
local msum = 0
for key, val in pairs(mixed) do msum = msum + val; mixed[key] = nil end
printh(msum .. " " .. tostring(next(mixed)))
