-- Moves a gigabyte through a serial loopback channel in one call (seconds of work in release, far
-- more under a sanitizer, charged only at its end) until a signal ends the player. A line "moved"
-- says that a call ran to its end.
printh("start")
while true do printh("moved "..tostr(serial(256, 0x6000, 0x7fff.ffff, 0x7fff), true)) end
