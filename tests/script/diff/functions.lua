-- Functions: recursion, closures sharing upvalues, varargs, select, multiple results, tail calls,
-- methods.
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
printh(fib(20))
local function counter()
  local c = 0
  return function() c = c + 1; return c end, function() return c end
end
local inc, get = counter()
inc(); inc(); inc()
printh(get())
local inc2 = counter()
inc2()
printh(get() .. " " .. inc2())
local function va(...)
  local n = select("#", ...)
  local a, b = ...
  return n, a, b, select(2, ...)
end
printh(tostring((va())) .. " " .. tostring(select(2, va(1))))
local r = {va(1, nil, 3)}
printh(r[1] .. " " .. r[2] .. " " .. tostring(r[3]) .. " " .. tostring(r[4]) .. " " .. tostring(r[5]))
printh(select("#", nil, nil) .. " " .. select(-1, 1, 2, 3) .. " " .. select("#", va(1, 2)))
local function sum(...)
  local s = 0
  for i = 1, select("#", ...) do s = s + (select(i, ...)) end
  return s
end
printh(sum() .. " " .. sum(1, 2, 3, 4) .. " " .. sum(unpack({5, 6, 7})))
local function count_down(n, acc) if n == 0 then return acc end return count_down(n - 1, acc + 1) end
printh(count_down(20000, 0))
local function mr() return 1, 2 end
local x, y, z = mr(), 10
printh(x .. " " .. y .. " " .. tostring(z))
local function pass(...) return ... end
printh(select("#", pass(nil, nil, nil)))
local obj = {n = 5}
function obj:add(k) self.n = self.n + k; return self end
function obj.twice(self) return self.n * 2 end
obj:add(3):add(2)
printh(obj.n .. " " .. obj:twice())
local function outer()
  local v = 1
  local function a() v = v * 2 end
  local function b() v = v + 3 end
  a(); b(); a()
  return v
end
printh(outer())
-- mutual recursion through locals declared ahead
local is_even, is_odd
function is_even(n) if n == 0 then return true end return is_odd(n - 1) end
function is_odd(n) if n == 0 then return false end return is_even(n - 1) end
printh(tostring(is_even(100)) .. " " .. tostring(is_odd(7)))
-- ackermann, small
local function ack(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, n - 1))
end
printh(ack(2, 3) .. " " .. ack(3, 3))
-- varargs carried through closures
local function bind(f, ...)
  local args = pack(...)
  return function() return f(unpack(args, 1, args.n)) end
end
printh(bind(sum, 4, 5, 6)())
