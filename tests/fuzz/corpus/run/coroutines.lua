local function gen(n)
  return cocreate(function()
    for i = 1, n do yield(i) end
    return "done"
  end)
end
local c = gen(3)
for i = 1, 5 do
  printh(tostring(coresume(c)) .. costatus(c))
end
local mt = {__index = function(t, k) return k * 2 end,
  __add = function(a, b) return 1 end, __tostring = function() return "obj" end}
local o = setmetatable({}, mt)
printh(o[21] + (o + o))
printh(o)
local ok, err = coresume(cocreate(function() error("boom") end))
assert(not ok)
printh(select("#", unpack(pack(1, nil, 3))))
