-- Prints more than log.txt may hold (6 MB: 1,500 lines of 4 KB), then writes signal_closed.txt
-- and runs until a signal ends the player.
local line = "closed: "
while #line < 4095 do line = line..line end
line = sub(line, 1, 4095)
for i = 1, 1500 do printh(line) end
printh("printed", "signal_closed.txt")
function _update() end
