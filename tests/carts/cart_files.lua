-- load failures, reload from the cart itself, and cstore/reload through the per-user cstore
-- folder, in exec mode. This cart's data area is all zeros.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
function nres(...) return select("#", ...) end
function rep(c, n) local s = "" for i = 1, n do s = s..c end return s end

-- load: only carts of the resource file; a failure returns false and the cart goes on
check("load dropped", load("@dropped"), false)
check("load unknown cart", load("no_such_cart.rk"), false)
check("load reserved name", load("__x"), false)
check("load hash name", load("#123"), false)
check("load clip", load("@clip"), false)
-- a name that is no string or too long gives no result, which the header's load reports
check("load number", select(2, load(12)), "access denied")
check("load too long", select(2, load(rep("x", 513))), "access denied")
check("load status", stat(107), 0)

-- reload from the cart: defaults copy 0x4300 bytes; a partial copy returns its length
poke(0x10, 0x5a)
poke(0x42ff, 7)
check("reload defaults", reload(), 0x4300)
check("reload defaults restore", peek(0x10) + peek(0x42ff), 0)
poke(0x6005, 0x77)
poke(0x7fff, 0x11)
check("reload screen", reload(0x6000, 0, 0x2000), 0x2000)
check("reload screen cleared", peek(0x6005) + peek(0x7fff), 0)
poke(0x100, 9) poke(0x101, 9)
check("reload one byte", reload(0x100, 0, 1), 1)
check("reload one byte only", peek(0x100) * 16 + peek(0x101), 9)
check("reload fractional args", reload(0x101.8, 0.5, 1.9), 1)
check("reload fractional copy", peek(0x101), 0)

-- cstore to a named file and reload from it
poke(0x1000, 0x12) poke(0x1001, 0x34) poke(0x1002, 0x56)
check("cstore file", cstore(0x300, 0x1000, 3, "mine.rk"), 3)
check("cstore keeps memory", peek(0x1001), 0x34)
check("reload file", reload(0x2000, 0x300, 3, "mine.rk"), 3)
check("reload file bytes", peek(0x2000)..","..peek(0x2001)..","..peek(0x2002), "18,52,86")
-- the rest of the file cart is empty; a leading "/" names the same file
poke(0x2010, 5)
check("reload file leading slash", reload(0x2010, 0x301, 1, "/mine.rk"), 1)
check("reload file leading slash bytes", peek(0x2010), 0x34)
-- a second cstore to the same file keeps what the first wrote elsewhere
check("cstore again", cstore(0x400, 0x1002, 1, "mine.rk"), 1)
check("reload both", reload(0x2020, 0x300, 0x101, "mine.rk"), 0x101)
check("reload both bytes", peek(0x2020)..","..peek(0x2120), "18,86")

-- names refused before any file is touched: reload gives nothing, cstore 0 as for every failure
check("reload missing file", reload(0, 0, 1, "nothere.rk"), 0)
check("cstore dotdot zero", nres(cstore(0, 0, 1, "../x.rk"))..cstore(0, 0, 1, "../x.rk"), "10")
check("cstore inner dotdot zero", cstore(0, 0, 1, "a/../../x.rk"), 0)
check("reload dotdot nothing", nres(reload(0, 0, 1, "../x.rk")), 0)
check("cstore double slash zero", cstore(0, 0, 1, "//etc/x.rk"), 0)
check("cstore reserved", cstore(0, 0, 1, "__x.rk"), 0)
check("reload reserved", reload(0, 0, 1, "__x.rk"), 0)
check("cstore long name", cstore(0, 0, 1, rep("a", 513)), 0)
-- reload with a fifth argument is no file read: a copy from the cart
poke(0x20, 3)
check("reload five args", reload(0x20, 0, 1, "mine.rk", 1), 1)
check("reload five args copy", peek(0x20), 0)
-- a dotdot file never appeared: reading it by its inside name fails
check("no stray file", reload(0, 0, 1, "x.rk"), 0)

printh("ok done")
stop()
