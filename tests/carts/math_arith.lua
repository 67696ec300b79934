-- flr, ceil, sgn, abs, min, max, mid, sqrt, cos, sin, atan2, the bit operations, shifts and
-- rotations, rnd and srand end to end.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got, 1).." want "..tostr(want, 1)) end
end
-- a table of {name, got, want} rows
function rows(t)
 for r in all(t) do check(r[1], r[2], r[3]) end
end

rows({
 {"flr -0.5", flr(-0.5), -1},
 {"flr 1.5", flr(1.5), 1},
 {"flr -1", flr(-1), -1},
 {"flr none", flr(), 0},
 {"flr string", flr("2.5"), 2},
 {"flr hex string", flr("0x10"), 16},
 {"flr table", flr({}), 0},
 {"flr nil", flr(nil), 0},
 {"flr boolean", flr(true), 0},
 {"max boolean", max(true, 2), 2},
 {"band boolean", band(true, -1), 0},
 {"flr min", flr(-32768), -32768},
 {"flr max", flr(0x7fff.ffff), 32767},
 {"ceil -0.5", ceil(-0.5), 0},
 {"ceil 1.25", ceil(1.25), 2},
 {"ceil 2", ceil(2), 2},
 {"ceil -1.5", ceil(-1.5), -1},
 {"ceil tiny", ceil(0x0.0001), 1},
 {"ceil none", ceil(), 0},
 {"ceil wraps", ceil(32767.5), -32768},
 {"sgn 0", sgn(0), 1},
 {"sgn none", sgn(), 1},
 {"sgn 5", sgn(5), 1},
 {"sgn tiny negative", sgn(-0x0.0001), -1},
 {"sgn -3", sgn(-3), -1},
 {"sgn string", sgn("-2"), -1},
 {"abs -32768", abs(-32768), 0x7fff.ffff},
 {"abs -2.5", abs(-2.5), 2.5},
 {"abs 3", abs(3), 3},
 {"abs none", abs(), 0},
 {"min 3", min(3), 0},
 {"min -3", min(-3), -3},
 {"max -3", max(-3), 0},
 {"max 3", max(3), 3},
 {"min none", min(), 0},
 {"max none", max(), 0},
 {"min 1 2", min(1, 2), 1},
 {"min 2 1", min(2, 1), 1},
 {"max 1 2", max(1, 2), 2},
 {"max 2 1", max(2, 1), 2},
 {"min string", min(-1, "-2"), -2},
 {"max fractions", max(0x0.0001, 0x0.0002), 0x0.0002},
 {"mid 1 3 2", mid(1, 3, 2), 2},
 {"mid 3 1 2", mid(3, 1, 2), 2},
 {"mid 2 3 1", mid(2, 3, 1), 2},
 {"mid 2 1 3", mid(2, 1, 3), 2},
 {"mid 5", mid(5), 0},
 {"mid 1 2", mid(1, 2), 1},
 {"mid -5 5", mid(-5, 5), 0},
 {"mid equal", mid(4, 4, 9), 4},
 {"sqrt 4", sqrt(4), 2},
 {"sqrt 2", sqrt(2), 0x1.6a09},
 {"sqrt 0.25", sqrt(0.25), 0.5},
 {"sqrt -1", sqrt(-1), 0},
 {"sqrt none", sqrt(), 0},
 {"sqrt max", sqrt(0x7fff.ffff), 0xb5.04f3},
 {"cos 0", cos(0), 1},
 {"cos none", cos(), 1},
 {"cos 0.5", cos(0.5), -1},
 {"cos 0.25", cos(0.25), 0},
 {"cos 1.5", cos(1.5), -1},
 {"cos -0.5", cos(-0.5), -1},
 {"sin 0", sin(0), 0},
 {"sin 0.25", sin(0.25), -1},
 {"sin 0.75", sin(0.75), 1},
 {"sin -0.25", sin(-0.25), 1},
 {"sin 2.25", sin(2.25), -1},
 {"atan2 right", atan2(1, 0), 0},
 {"atan2 up", atan2(0, -1), 0.25},
 {"atan2 left", atan2(-1, 0), 0.5},
 {"atan2 down", atan2(0, 1), 0.75},
 {"atan2 up-right", atan2(1, -1), 0.125},
 {"band 5", band(5), 0},
 {"bor 5", bor(5), 5},
 {"bxor 5", bxor(5), 5},
 {"band none", band(), 0},
 {"band", band(12, 10), 8},
 {"bor", bor(12, 10), 14},
 {"bxor", bxor(12, 10), 6},
 {"band fractions", band(0x0.ff, 0x0.0f), 0x0.0f},
 {"bor raw", bor(0x1, 0x0.0001), 0x1.0001},
 {"band string", band("0x3", 6), 2},
 {"bnot none", bnot(), -0x0.0001},
 {"bnot 0", bnot(0), -0x0.0001},
 {"bnot -1", bnot(-1), 0x0.ffff},
 {"bnot 0.5", bnot(0.5), -0x0.8001},
 {"shl 1 4", shl(1, 4), 16},
 {"shl count floor", shl(1, 0.9), 1},
 {"shl negative count", shl(1, -1), 0.5},
 {"shl 32", shl(1, 32), 0},
 {"shl no count", shl(3), 3},
 {"shl into sign", shl(1, 15), -32768},
 {"shr -2 1", shr(-2, 1), -1},
 {"shr sign fill", shr(-1, 40), -0x0.0001},
 {"shr 16", shr(1, 16), 0x0.0001},
 {"shr negative count", shr(1, -2), 4},
 {"lshr -2 1", lshr(-2, 1), 32767},
 {"lshr 32", lshr(-1, 32), 0},
 {"lshr negative count", lshr(1, -1), 2},
 {"rotl 16", rotl(1, 16), 0x0.0001},
 {"rotl sign bit", rotl(-32768, 1), 0x0.0001},
 {"rotl 33 is 1", rotl(1, 33), 2},
 {"rotr 16", rotr(1, 16), 0x0.0001},
 {"rotr 1", rotr(1, 1), 0.5},
 {"rotr low bit", rotr(0x0.0001, 1), -32768},
 {"rotr negative count", rotr(1, -1), 2},
})

-- a fast call gives exactly one value
local a, b = srand(1)
check("srand result 0", a, 0)
check("srand one result", b, nil)
local c, d = flr(2.5)
check("flr one result", d, nil)

-- rnd: [0, limit), 1.0 by default; the same seed gives the same sequence
srand(7)
local r1, r2 = rnd(), rnd(100)
srand(7)
check("srand repeats rnd()", rnd(), r1)
check("srand repeats rnd(100)", rnd(100), r2)
-- srand keeps 31 bits: a seed that differs only in the sign bit is the same seed
srand(5) local s1 = rnd(1000)
srand(-32768 + 5) check("srand ignores the sign bit", rnd(1000), s1)
local ok, ok3, okt = true, true, true
for i = 1, 300 do
 local r = rnd()
 if r < 0 or r >= 1 then ok = false end
 r = rnd(3)
 if r < 0 or r >= 3 then ok3 = false end
 r = rnd({"a", "b", "c"})
 if r ~= "a" and r ~= "b" and r ~= "c" then okt = false end
end
check("rnd() below 1", ok, true)
check("rnd(3) below 3", ok3, true)
check("rnd table picks an element", okt, true)
check("rnd empty table", rnd({}), nil)
check("rnd one-element table", rnd({7}), 7)
check("rnd 0", rnd(0), 0)
check("rnd explicit nil", rnd(nil), 0)
check("rnd tiny", rnd(0x0.0001), 0)
local seen = {}
for i = 1, 200 do seen[rnd("4") \ 1] = true end
check("rnd string limit reaches every whole value", seen[0] and seen[1] and seen[2] and seen[3] and not seen[4], true)
stop()
