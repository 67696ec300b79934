-- Loaded into the stock lua5.2 before a differential script: the console's names for what the
-- stock interpreter calls otherwise, and the console's list functions written in plain Lua.
printh = printh or print
cocreate = cocreate or coroutine.create
coresume = coresume or coroutine.resume
costatus = costatus or coroutine.status
yield = yield or coroutine.yield
pack = pack or table.pack
unpack = unpack or table.unpack

function add(t, v, i)
  if type(t) ~= "table" then return end
  if i == nil then t[#t + 1] = v else table.insert(t, i, v) end
  return v
end

function deli(t, i)
  if type(t) ~= "table" then return end
  i = i or #t
  if i < 1 or i > #t then return end
  return table.remove(t, i)
end

function del(t, v)
  if type(t) ~= "table" then return end
  for i = 1, #t do
    if type(t[i]) == type(v) and t[i] == v then return table.remove(t, i) end
  end
end

function count(t, v)
  if type(t) ~= "table" then return end
  if v == nil then return #t end
  local c = 0
  for i = 1, #t do
    if type(t[i]) == type(v) and t[i] == v then c = c + 1 end
  end
  return c
end

function inext(t, i)
  i = (type(i) == "number" and math.floor(i) or 0) + 1
  local v = t[i]
  if v ~= nil then return i, v end
  return nil
end
