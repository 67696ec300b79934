local s = "ab"
for i = 1, 40 do s = s .. s end
local t = {}
local i = 0
repeat i += 1 t[i] = {i} until false
