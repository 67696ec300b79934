local function counter()
  local n = 0
  return function() n = n + 1; return n end
end
for k, v in pairs({}) do print(k, v) end
do
  local i = 1
  ::top::
  if i < 3 then i = i + 1 goto top end
end
local s = [==[long]==] .. "\x41\65\*\z  " -- c
x = @0x5f00 + %a * $b ~ ~c << 1 >>> 2 <<> 3 >>< 4 \ 5 ^^ 6 != 7
// line
