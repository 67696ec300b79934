function obj:m(...) local a, b = ... return self, {...}, select("#", ...) end
repeat local y = 2 until y
if (a) if (b) c() 
d()
x = ?1
+ 2
