-- Vector arithmetic through metamethods.
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, k) return vec(a.x * k, a.y * k) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
function V:dot(b) return self.x * b.x + self.y * b.y end
local p, v, g = vec(0, 0), vec(1, 2), vec(0, -0.0625)
local hits = 0
for outer = 1, 20 do for i = 1, 30000 do
  p = p + v * 0.5
  v = v + g
  if p.y < 0 then p = vec(p.x % 128, 0); v = vec(v.x, 2); hits = hits + 1 end
  if p.x > 128 then p = p - vec(128, 0) end
  if p == vec(0, 0) then hits = hits + 1 end
end end
printh(hits .. " " .. p:dot(vec(1, 1)))
