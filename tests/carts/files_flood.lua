-- 100000 empty printh calls to one file (numbers stop at 32767: two loops): each writes a line
-- break, counted by the per-minute limit, and the log stays under its size limit (checked by
-- files_run.sh).
for i = 1, 100 do
 for j = 1, 1000 do printh("", "flood") end
end
printh("ok done")
