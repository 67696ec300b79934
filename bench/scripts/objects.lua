-- Objects with methods found through a class table.
local Counter = {}
Counter.__index = Counter
function Counter.new(step) return setmetatable({value = 0, step = step}, Counter) end
function Counter:bump() self.value = self.value + self.step; if self.value > 1000 then self.value = 0 end end
function Counter:get() return self.value end
local objs = {}
for i = 1, 100 do objs[i] = Counter.new(i % 5 + 1) end
local s = 0
for outer = 1, 4 do for round = 1, 15000 do
  for i = 1, 100 do
    local o = objs[i]
    o:bump()
    s = (s + o:get()) % 10000
  end
end end
printh(s)
