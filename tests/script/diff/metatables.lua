-- Metatables: __index, __newindex, arithmetic, comparison, concatenation, calls, length,
-- tostring, protected metatables, raw access.
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, b)
  if type(a) == "number" then return vec(a * b.x, a * b.y) end
  if type(b) == "number" then return vec(a.x * b, a.y * b) end
  return a.x * b.x + a.y * b.y
end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a:len2() < b:len2() end
V.__le = function(a, b) return a:len2() <= b:len2() end
V.__concat = function(a, b)
  local function s(v) return type(v) == "table" and ("(" .. v.x .. "," .. v.y .. ")") or tostring(v) end
  return s(a) .. s(b)
end
V.__tostring = function(a) return "vec(" .. a.x .. "," .. a.y .. ")" end
V.__len = function(a) return 2 end
V.__call = function(self, k) return self[k] end
function V:len2() return self.x * self.x + self.y * self.y end
local a, b = vec(1, 2), vec(3, 4)
printh(tostring(a + b) .. " " .. tostring(a - b) .. " " .. tostring(2 * a) .. " " .. tostring(a * 3) .. " " .. a * b)
printh(tostring(-a) .. " " .. tostring(a == vec(1, 2)) .. " " .. tostring(a ~= b) .. " " .. tostring(a < b) .. " " .. tostring(b <= a))
printh(a .. b .. "!" .. " " .. #a .. " " .. a("y"))
printh(tostring(rawequal(a, vec(1, 2))) .. " " .. tostring(getmetatable(a) == V))
-- inheritance chain through __index tables
local Base = {kind = "base"}
Base.__index = Base
function Base.hello(self) return "hello from " .. self.kind end
local Mid = setmetatable({kind = "mid"}, Base)
Mid.__index = Mid
local leaf = setmetatable({}, Mid)
printh(leaf:hello() .. " " .. leaf.kind)
-- __index and __newindex functions with a proxy
local store, log = {}, ""
local proxy = setmetatable({}, {
  __index = function(t, k) log = log .. "r" .. k; return store[k] end,
  __newindex = function(t, k, v) log = log .. "w" .. k; store[k] = v end,
})
proxy.a = 1
proxy.b = proxy.a + 1
rawset(proxy, "c", 3)
proxy.c = 4
printh(log .. " " .. store.b .. " " .. tostring(store.c) .. " " .. rawget(proxy, "c"))
-- defaults through __index
local defaults = setmetatable({}, {__index = function(t, k) return k * 2 end})
printh(defaults[21] .. " " .. tostring(rawget(defaults, 21)))
-- protected metatable
local locked = setmetatable({}, {__metatable = "locked"})
printh(getmetatable(locked))
-- removing a metatable
local plain = setmetatable({}, V)
setmetatable(plain, nil)
printh(tostring(getmetatable(plain)))
-- __index on a missing method through a class table, and counting with __newindex
local counts = {}
local tracked = setmetatable({}, {__newindex = function(t, k, v) counts[#counts + 1] = k; rawset(t, k, v) end})
tracked.x = 1
tracked.x = 2
tracked.y = 3
printh(#counts .. " " .. counts[1] .. counts[2] .. " " .. tracked.x)
