-- Sets cart data, then prints to standard output without end: once a pipe there is full, every
-- printh waits on it until a signal ends the player. Each line with its line end fills one page
-- of a pipe (4096 bytes), so that a pipe that has no free page takes no more of it.
cartdata("ruma7_test_signal_flood")
dset(0, 1234)
local line = "flood: "
while #line < 4095 do line = line..line end
line = sub(line, 1, 4095)
while true do printh(line) end
