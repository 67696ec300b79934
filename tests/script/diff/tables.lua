-- Tables: constructors, fields, nesting, length, multiple assignment, varargs in constructors.
local function show(...)
  local s = ""
  for i = 1, select("#", ...) do
    s = s .. (i > 1 and " " or "") .. tostring((select(i, ...)))
  end
  printh(s)
end

local t = {10, 20, 30, x = 1, ["y z"] = 2, [4] = 40, [-1] = "neg", [0] = "zero", [1.5] = "frac"}
show(#t, t[1], t[4], t.x, t["y z"], t[-1], t[0], t[1.5], t.missing)
t[#t + 1] = 50
t.x = nil
show(#t, t[5], t.x)
local grid = {}
for y = 1, 8 do
  grid[y] = {}
  for x = 1, 8 do grid[y][x] = (x + y) % 2 end
end
local line = ""
for y = 1, 8 do
  local row = ""
  for x = 1, 8 do row = row .. grid[y][x] end
  line = line .. row .. " "
end
show(line)
local function three() return 1, 2, 3 end
local a = {three()}
local b = {three(), three()}
local c = {(three())}
local d = {three(), 10}
show(#a, #b, #c, #d, d[2])
local x, y, z = three()
local p, q = 5
show(x, y, z, p, q)
x, y = y, x
show(x, y)
local n = {}
n[1], n[2], n[3] = "a", "b", "c"
show(n[1] .. n[2] .. n[3], #n)
local keyed = {}
keyed[true] = "t"
keyed[false] = "f"
keyed[keyed] = "self"
show(keyed[true], keyed[false], keyed[keyed])
local s = {}
for i = 1, 200 do s[i] = i end
local sum = 0
for i = 1, #s do sum = sum + s[i] end
show(#s, sum)
for i = 200, 101, -1 do s[i] = nil end
show(#s)
local nested = {a = {b = {c = {d = "deep"}}}}
show(nested.a.b.c.d)
show(rawget(t, 1), rawget(t, "nope"))
rawset(t, "r", 5)
show(t.r)
