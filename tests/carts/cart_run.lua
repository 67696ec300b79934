-- run(param) restarts the cart with that param string (stat(6)); a second start is told apart
-- by the cart data the first one left.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
cartdata("ruma7_test_run")
local starts = dget(0)
dset(0, starts + 1)
if starts == 0 then
 check("first start param", stat(6), "")
 poke(0x10, 9) -- console memory starts from the cart again on the restart
 run("again")
 printh("fail still running after run")
elseif starts == 1 then
 check("second start param", stat(6), "again")
 check("memory from the cart", peek(0x10), 0)
 -- a number is taken as its text
 run(12.5)
 printh("fail still running after run 12.5")
else
 check("third start param", stat(6), "12.5")
 printh("ok done")
 stop()
end
