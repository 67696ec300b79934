-- Second cart of the boot-path test: reads its param and breadcrumb, reads back what the head
-- cart stored, and follows the breadcrumb home.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
printh("ok b start")
check("b param", stat(6), "hello")
check("b breadcrumb", stat(100), "back to a")
check("b reload shared", reload(0x2000, 0, 3, "shared.rk"), 3)
check("b shared bytes", peek(0x2000)..","..peek(0x2001)..","..peek(0x2002), "18,52,86")
check("b no patch of a", peek(0x3000), 0)
extcmd("go_back")
printh("fail b still running after go_back")
