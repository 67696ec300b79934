-- The console's list functions on plain lists, with results the stock library gives too.
local function show(...)
  local s = ""
  for i = 1, select("#", ...) do
    s = s .. (i > 1 and " " or "") .. tostring((select(i, ...)))
  end
  printh(s)
end
local function dump(t)
  local s = "{"
  for i = 1, #t do s = s .. (i > 1 and "," or "") .. tostring(t[i]) end
  return s .. "}"
end

local t = {}
show(add(t, 5), add(t, 6), add(t, 7, 1), add(t, 8, 4), dump(t))
show(add(t, 9, 2), dump(t))
show(deli(t), dump(t), deli(t, 1), dump(t), deli(t, 10), dump(t))
local u = {1, 2, 3, 2, 1}
show(del(u, 2), dump(u), del(u, 7), dump(u), count(u), count(u, 1), count(u, "1"))
local names = {"a", "b", "c"}
show(del(names, "b"), dump(names), count(names, "c"))
local p = pack(1, nil, 3)
show(p.n, p[1], p[2], p[3])
show(pack().n)
show(unpack({1, 2, 3}))
show(unpack({1, 2, 3}, 2))
show(unpack({1, 2, 3}, 2, 3))
show(select("#", unpack({1, 2, 3}, 3, 2)))
show(unpack({"x", "y"}, 1, 4))
-- a queue and a stack
local q = {}
for i = 1, 10 do add(q, i * 3) end
local out = ""
while #q > 0 do out = out .. deli(q, 1) .. " " end
show(out)
local stack = {}
for i = 1, 5 do add(stack, i) end
out = ""
while #stack > 0 do out = out .. deli(stack) end
show(out)
-- removing while scanning backwards
local nums = {}
for i = 1, 20 do nums[i] = i end
for i = #nums, 1, -1 do if nums[i] % 3 == 0 then deli(nums, i) end end
show(dump(nums))
-- tables as values in lists
local a, b = {}, {}
local objs = {a, b, a}
show(count(objs, a), count(objs, b), del(objs, a) == a, #objs, objs[1] == b)
