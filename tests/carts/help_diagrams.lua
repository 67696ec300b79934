-- The five pages that draw: each is printed on a cleared screen and saved as a screenshot
-- named help_NAME for help_run.sh, which compares them with the stored picture.
for name in all(split("glyphs,cos,atan2,pal,fillp", ",", false)) do
 cls()
 cursor(0, 0)
 help(name)
 extcmd("set_filename", "help_"..name)
 extcmd("screen", 1)
 -- a third of a second between shots keeps within the capture limit of a few a second
 for i = 1, 10 do flip() end
end
printh("ok help diagrams")
