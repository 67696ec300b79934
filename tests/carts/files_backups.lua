-- Saves to each name of the parameter (separated by spaces) in turn, all in one frame and, by
-- starting as a second begins, all in one second: files_run.sh checks that backup/ holds every
-- file a save replaced. The name "backup()" backs up the running cart instead; "backup()*N" does
-- so N times over the cart unchanged, and "changed()*N" N times, each after a save to "self.rk"
-- with one byte changed (from 1 to 0 and back: no two backups in a row are the same).
local second = stat(85)
while stat(85) == second do end
for name in all(split(stat(6), " ", false)) do
 local what, times = unpack(split(name, "*", false))
 for i = 1, tonum(times) or 1 do
  if what == "backup()" then
   backup()
  elseif what == "changed()" then
   poke(0, i % 2)
   save("self.rk")
   backup()
  else
   save(name)
  end
 end
end
printh("ok done")
