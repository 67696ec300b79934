-- dget before cartdata() is a runtime error that ends the cart.
printh("ok dget error cart started")
local v = dget(0)
printh("fail dget before cartdata returned "..tostr(v))
stop()
