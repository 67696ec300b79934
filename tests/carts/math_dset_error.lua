-- dset before cartdata() is a runtime error that ends the cart, and stores nothing.
printh("ok dset error cart started")
dset(0, 5)
printh("fail dset before cartdata returned")
stop()
