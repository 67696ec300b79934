-- Sets cart data, then prints to standard output without end: once a pipe there is full, every
-- printh waits on it until a signal ends the player.
cartdata("ruma7_test_signal_flood")
dset(0, 1234)
while true do printh("flood: a line that fills the pipe nobody reads") end
