-- Counts its runs in its cart data: a second run with the same per-user folder prints one more.
cartdata("user_folder_runs")
dset(0, dget(0) + 1)
printh("runs: " .. dget(0))
