-- Writes that fail in execution mode, each said on standard error with its file and reason (the
-- table in files_run.sh): a save and a cstore into folders that do not exist, cart data whose
-- folder is a file (planted by files_run.sh), and saves under names the console refuses.
save("nodir/x.rk")
cstore(0, 0, 16, "nodir/x.rk")
cartdata("failing_data")
dset(0, 1)
save("-x.rk")
save("a\nb.rk")
printh("ok done")
