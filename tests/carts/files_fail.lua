-- Writes that fail in execution mode, each said on standard error with its file and reason (the
-- table in files_run.sh): a save and a cstore into folders that do not exist, cart data whose
-- folder is a file, saves under names the console refuses (one holding C1 controls, shown as
-- escapes), a save, a cstore (where nothing is, and over a cart files_run.sh planted) and a printh
-- (overwriting and appending) under device names, and printh into a folder (planted by
-- files_run.sh). A printh name over 127 characters raises its error.
save("nodir/x.rk")
cstore(0, 0, 16, "nodir/x.rk")
cartdata("failing_data")
dset(0, 1)
save("-x.rk")
save("a\nb.rk")
save("a\x9bb\xc2\x9bc.rk")
cstore(0, 0, 16, "nodir/a\x9bb\xc2\x9bc.rk")
save("nul.rk")
cstore(0, 0, 16, "nul.rk")
cstore(0, 0, 16, "con.rk")
printh("a", "dir")
printh("a", "dir", true)
printh("a", "nul", true)
printh("a", "con")
long = ""
for i = 1, 128 do long ..= "a" end
ok, e = coresume(cocreate(function() printh("a", long) end))
if not ok and e == "printh: bad log file name" then
 printh("ok a long printh name raises")
else
 printh("fail a long printh name: " .. tostr(e))
end
printh("ok done")
