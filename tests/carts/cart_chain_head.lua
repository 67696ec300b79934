-- Head cart of the boot-path test: started with the param "first", it counts its starts in its
-- cart data, leaves a byte for the next cart in a cstore file and one in its own cstore patch,
-- then loads chain_b with a breadcrumb. Its second start comes back through the breadcrumb.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
-- the menu list that mkdatapod writes: each further cart's name and its title (its first
-- comment line, cleaned up), or an empty title when the cart has none
carts={
--@carts@
}
cartdata("ruma7_test_chain")
local starts = dget(0)
dset(0, starts + 1)
if starts == 0 then
 printh("ok a first start")
 check("a menu entries", #carts, 3)
 check("a menu name", carts[1][1], "chain_b.rk")
 check("a menu title", carts[1][2], "second cart of the boot-path test: reads its param and breadcrumb, reads back what the head")
 check("a menu cleaned title", carts[2][1].."="..carts[2][2], "titled.rk=my game_two  \"q\"")
 check("a menu no title", carts[3][1].."="..carts[3][2], "untitled.rk=")
 check("a param", stat(6), "first")
 check("a no breadcrumb", stat(100), nil)
 check("a load outside the resource file", load("no_such_cart"), false)
 printh("ok a goes on after a failed load")
 poke(0x1000, 0x12) poke(0x1001, 0x34) poke(0x1002, 0x56)
 check("a cstore shared", cstore(0, 0x1000, 3, "shared.rk"), 3)
 poke(0x3000, 0x42)
 check("a cstore own patch", cstore(0x3000, 0x3000, 1), 1)
 load("chain_b", "back to a", "hello")
 printh("fail a still running after load")
elseif starts == 1 then
 printh("ok a second start")
 check("a param restored", stat(6), "first")
 check("a chain popped", stat(100), nil)
 check("a patch applied", peek(0x3000), 0x42)
 printh("done")
 stop()
else
 printh("fail a started "..(starts + 1).." times")
end
