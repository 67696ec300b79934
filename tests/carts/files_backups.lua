-- Saves to each name of the parameter (separated by spaces) in turn, all in one frame and, by
-- starting as a second begins, all in one second: files_run.sh checks that backup/ holds every
-- file a save replaced. The name "backup()" backs up the running cart instead.
local second = stat(85)
while stat(85) == second do end
for name in all(split(stat(6), " ", false)) do
 if name == "backup()" then backup() else save(name) end
end
printh("ok done")
