-- Coroutines: generators, values in both directions, status, dead coroutines, errors,
-- coroutines resuming coroutines.
local function show(...)
  local s = ""
  for i = 1, select("#", ...) do
    s = s .. (i > 1 and " " or "") .. tostring((select(i, ...)))
  end
  printh(s)
end

local gen = cocreate(function(n)
  for i = 1, n do yield(i * i) end
  return "done"
end)
show(costatus(gen))
for i = 1, 5 do show(coresume(gen, 4)) end
show(costatus(gen))

local echo = cocreate(function(a, b)
  local c, d = yield(a + b)
  local e = yield(c * d)
  return e, "end"
end)
show(coresume(echo, 1, 2))
show(coresume(echo, 3, 4))
show(coresume(echo, "last"))
show((coresume(echo)))

local failing = cocreate(function() local x = nil; return x.field end)
local ok = coresume(failing)
show(ok, costatus(failing))
show((coresume(failing)))

local outer
local inner = cocreate(function()
  show("inner sees outer", costatus(outer))
  yield("from inner")
end)
outer = cocreate(function()
  show("outer sees itself", costatus(outer))
  show(coresume(inner))
  yield("from outer")
end)
show(coresume(outer))
show(costatus(outer), costatus(inner))

-- a producer and a consumer passing values back and forth
local producer = cocreate(function()
  for _, w in ipairs({"alpha", "beta", "gamma"}) do yield(w) end
end)
local words = ""
while true do
  local ok2, w = coresume(producer)
  if not w then break end
  words = words .. w .. "."
end
show(words, costatus(producer))

-- many live coroutines
local cos = {}
for i = 1, 20 do
  cos[i] = cocreate(function() local s = 0; while true do s = s + i; yield(s) end end)
end
local total = 0
for round = 1, 5 do
  for i = 1, 20 do local _, v = coresume(cos[i]); total = total + v end
end
show(total)

-- yield across nested script calls inside the coroutine
local deep = cocreate(function()
  local function walk(n) if n == 0 then yield("bottom") return 0 end return 1 + walk(n - 1) end
  return walk(50)
end)
show(coresume(deep))
show(coresume(deep))

-- nested coroutines doing enough work to be cut off by small budgets while nested
local function worker(n)
  return cocreate(function()
    local acc = 0
    for round = 1, 4 do
      for i = 1, n do acc = (acc + i * round) % 1000 end
      yield(acc)
    end
    return "w" .. acc
  end)
end
local boss = cocreate(function()
  local a, b = worker(150), worker(90)
  local log = ""
  while costatus(a) ~= "dead" or costatus(b) ~= "dead" do
    if costatus(a) ~= "dead" then local _, v = coresume(a); log = log .. tostring(v) .. " " end
    if costatus(b) ~= "dead" then local _, v = coresume(b); log = log .. tostring(v) .. " " end
    yield(#log)
  end
  return log
end)
local last
repeat local ok, v = coresume(boss); last = v until costatus(boss) == "dead"
show(last)
