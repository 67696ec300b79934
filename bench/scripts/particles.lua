-- A cart-like particle update: spawn, move, bounce, age and delete.
local parts = {}
local seed = 1
local function rnd(n) seed = (seed * 29 + 17) % 4093; return seed % n end
local alive = 0
for frame = 1, 3000 do
  for i = 1, 10 do
    add(parts, {x = 64, y = 64, dx = (rnd(33) - 16) / 8, dy = -rnd(16) / 4, age = 0})
  end
  for i = #parts, 1, -1 do
    local p = parts[i]
    p.x = p.x + p.dx
    p.y = p.y + p.dy
    p.dy = p.dy + 0.125
    if p.y > 127 then p.y = 127; p.dy = -p.dy / 2 end
    if p.x < 0 or p.x > 127 then p.dx = -p.dx end
    p.age = p.age + 1
    if p.age > 60 then deli(parts, i) end
  end
  alive = #parts
end
printh(alive)
