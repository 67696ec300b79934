-- Runs until a signal ends the player: sets cart data every frame and prints what it set, so the
-- cart data file can be compared with the last value after the shutdown.
cartdata("ruma7_test_signal")
local n = dget(0)
dset(0, n)
printh("ok started")
function _update()
  n += 1
  dset(0, n)
  printh("set "..n)
end
