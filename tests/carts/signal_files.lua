-- Runs until a signal ends the player, writing a file over and over: work that costs the cart no
-- cycles, so each slice of it takes far longer than its frame.
while true do printh("x", "signal_files.txt", true) end
