-- Saves to each name of the parameter (separated by spaces) in turn, all in one frame:
-- files_run.sh checks that backup/ holds every file a save replaced.
for name in all(split(stat(6), " ", false)) do
 save(name)
end
printh("ok done")
