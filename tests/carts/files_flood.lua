-- 20000 empty printh calls to one file (numbers stop at 32767: two loops): each writes a line
-- break, counted by the per-minute limit, and fills the log past its size limit (run with a long
-- home folder path, which each log line names; checked by files_run.sh).
for i = 1, 20 do
 for j = 1, 1000 do printh("", "flood") end
end
printh("ok done")
