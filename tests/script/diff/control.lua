-- Control flow: if chains, while, repeat, numeric and generic for, break, goto, nested loops.
local function classify(n)
  if n < 0 then return "neg" elseif n == 0 then return "zero" elseif n < 10 then return "small" else return "big" end
end
printh(classify(-5) .. classify(0) .. classify(7) .. classify(100))
local out = ""
for i = 10, 1, -3 do out = out .. i .. " " end
printh(out)
out = ""
for i = 1, 2, 0.25 do out = out .. i .. " " end
printh(out)
out = ""
for i = 5, 1 do out = out .. i end
printh("[" .. out .. "]")
local i = 0
while true do
  i = i + 1
  if i > 5 then break end
end
printh(i)
local j = 100
repeat local k = j; j = j - 7 until k < 50
printh(j)
local total = 0
for a = 1, 10 do
  for b = 1, 10 do
    if b > a then break end
    total = total + a * b
  end
end
printh(total)
-- goto for continue and for leaving nested loops
local odd = ""
for n = 1, 10 do
  if n % 2 == 0 then goto continue end
  odd = odd .. n
  ::continue::
end
printh(odd)
for a = 1, 5 do
  for b = 1, 5 do
    if a * b == 12 then
      printh(a .. "x" .. b)
      goto done
    end
  end
end
::done::
-- closures made in loops capture a fresh variable each time
local fns = {}
for n = 1, 3 do fns[n] = function() return n * 10 end end
printh(fns[1]() + fns[2]() + fns[3]())
local k2 = 1
local fs2 = {}
while k2 <= 3 do local m = k2; fs2[k2] = function() m = m + 1; return m end; k2 = k2 + 1 end
printh(fs2[1]() .. fs2[1]() .. fs2[2]() .. fs2[3]())
-- and/or as expressions
local v = nil
printh((v and v.x) or "default")
printh(false == nil)
do
  local shadow = 1
  do local shadow = 2; printh(shadow) end
  printh(shadow)
end
