local a = 2 + 3
print(a, "hi")
local t = {1,2,3,x=4}
for i=1,10 do a = a + i end
a += 1
g -= 2
t[a+1] ..= "x"
? a, b
if (a) b() else c()
while (a < 10) a+=1
return a ~= b
