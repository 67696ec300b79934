-- Writes that fail in execution mode: a save and a cstore into folders that do not exist, and
-- cart data whose folder is a file (planted by files_run.sh). Each says so on standard error.
save("nodir/x.rk")
cstore(0, 0, 16, "nodir/x.rk")
cartdata("failing_data")
dset(0, 1)
printh("ok done")
