-- Two coroutines handing a value back and forth.
local ping = cocreate(function(x)
  while true do x = yield((x + 1) % 10000) end
end)
local pong = cocreate(function(x)
  while true do x = yield((x + 2) % 10000) end
end)
local v = 0
for outer = 1, 200 do for i = 1, 10000 do
  local _
  _, v = coresume(ping, v)
  _, v = coresume(pong, v)
end end
printh(v)
