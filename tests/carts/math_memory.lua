-- peek, peek2, peek4, poke, poke2, poke4, memcpy, memset, dget and dset end to end.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
function nres(...) return select("#", ...) end
-- several results against a list of wanted values, in order and in number
function checkall(name, want, ...)
 local n = select("#", ...)
 if n ~= #want then
  printh("fail "..name..": "..n.." results, want "..#want) return
 end
 local got = {...}
 for i = 1, n do
  if got[i] ~= want[i] then
   printh("fail "..name.." #"..i..": got "..tostr(got[i]).." want "..tostr(want[i])) return
  end
 end
 printh("ok "..name)
end

-- peek: one byte by default, n bytes, nothing for counts below 1
poke(0x4300, 1, 2, 3)
checkall("peek 3", {1, 2, 3}, peek(0x4300, 3))
checkall("peek default one", {1}, peek(0x4300))
checkall("peek count 0", {}, peek(0x4300, 0))
checkall("peek count -1", {}, peek(0x4300, -1))
checkall("peek count 0.5", {}, peek(0x4300, 0.5))
checkall("peek count 2.9", {1, 2}, peek(0x4300, 2.9))
checkall("peek count string", {1, 2}, peek(0x4300, "2"))
checkall("peek address string", {2}, peek("0x4301"))
checkall("peek fractional address", {3}, peek(0x4302.c))
checkall("peek explicit nil count", {}, peek(0x4300, nil))
poke(0xffff, 7)
poke(0, 9)
checkall("peek wraps at 0xffff", {7, 9}, peek(0xffff, 2))
checkall("peek -0.5 is address 0xffff", {7}, peek(-0.5))
checkall("peek no argument reads 0", {9}, peek())
poke(0x5f25, 6)
check("peek pen register", peek(0x5f25), 6)

-- peek2: signed little-endian 16 bits; peek4: raw 32 bits, first two bytes the fraction
poke(0x4310, 0x00, 0x80, 0x34, 0x12)
checkall("peek2 signed", {-32768, 0x1234}, peek2(0x4310, 2))
checkall("peek2 count 0", {}, peek2(0x4310, 0))
poke(0x4320, 0x00, 0x80, 0x01, 0x00, 0xff, 0xff, 0xff, 0xff)
checkall("peek4 1.5 and raw -1", {1.5, -0x0.0001}, peek4(0x4320, 2))
poke(0xfffe, 0x00, 0x80)
poke(0, 0x01)
poke(1, 0x00)
check("peek4 wraps", peek4(0xfffe), 1.5)

-- poke: low 8 bits of the integer part; fast-call argument reading
poke(0x4350, 257) check("poke low 8 bits", peek(0x4350), 1)
poke(0x4350, -1) check("poke -1", peek(0x4350), 255)
poke(0x4350, 2.9) check("poke fraction dropped", peek(0x4350), 2)
poke(0x4350, "12") check("poke numeric string", peek(0x4350), 12)
poke(0x4350, {}) check("poke table reads 0", peek(0x4350), 0)
poke(0x4350, 5) poke(0x4350, true) check("poke boolean reads 0", peek(0x4350), 0)
poke(0, 0x5a) checkall("peek boolean address is 0", {0x5a}, peek(true))
poke(0x4350, 5) poke(0x4350, nil) check("poke explicit nil", peek(0x4350), 0)
poke(0x4351, 5) poke(0x4351) check("poke(a) writes 0", peek(0x4351), 0)
poke(0, 9) poke() check("poke() writes 0 to 0", peek(0), 0)
poke(0x4360, 10, 20, 30, 40) checkall("poke several", {10, 20, 30, 40}, peek(0x4360, 4))
poke(0x4352.8, 77) check("poke fractional address", peek(0x4352), 77)
poke(-1, 33) check("poke -1 is 0xffff", peek(0xffff), 33)
local a, b = poke(0x4350, 1)
check("poke result 0", a, 0)
check("poke single result", b, nil)

-- poke2: integer part as 16 bits; poke4: raw 32 bits
poke2(0x4330, 0x1234) checkall("poke2 low byte first", {0x34, 0x12}, peek(0x4330, 2))
poke2(0x4330, -2) checkall("poke2 -2", {0xfe, 0xff}, peek(0x4330, 2))
poke2(0x4330, 1.75) check("poke2 fraction dropped", peek2(0x4330), 1)
poke2(0x4330, 1, 2, 3) checkall("poke2 several", {1, 2, 3}, peek2(0x4330, 3))
poke2(0x4330) check("poke2(a) writes 0", peek2(0x4330), 0)
poke4(0x4340, 1.5) checkall("poke4 1.5", {0x00, 0x80, 0x01, 0x00}, peek(0x4340, 4))
poke4(0x4340, -1) checkall("poke4 -1", {0x00, 0x00, 0xff, 0xff}, peek(0x4340, 4))
poke4(0x4340, 0x1.0002, -0x0.0001) checkall("poke4 several", {0x1.0002, -0x0.0001}, peek4(0x4340, 2))
poke4(0x4340, "0x2.8") check("poke4 numeric string", peek4(0x4340), 2.5)

-- screen memory: two pixels a byte, the low nibble first
poke(0x6000, 0x21) check("poke screen byte", peek(0x6000), 0x21)
poke2(0x7ffe, 0x5678) checkall("poke2 last screen word", {0x78, 0x56}, peek(0x7ffe, 2))
poke2(0x7fff, 0x1234) checkall("poke2 across screen end", {0x34, 0x12}, peek(0x7fff, 2))
poke4(0x7ffe, 0x0403.0201) checkall("poke4 across screen end", {1, 2, 3, 4}, peek(0x7ffe, 4))
poke4(0x6004, 0x8765.4321) check("poke4 in screen", peek4(0x6004), 0x8765.4321)

-- memcpy: memmove order; nothing for equal addresses or lengths below 1
poke(0x4400, 1, 2, 3, 4, 5)
memcpy(0x4410, 0x4400, 5) checkall("memcpy", {1, 2, 3, 4, 5}, peek(0x4410, 5))
memcpy(0x4401, 0x4400, 4) checkall("memcpy overlap up", {1, 1, 2, 3, 4}, peek(0x4400, 5))
memcpy(0x4400, 0x4401, 4) checkall("memcpy overlap down", {1, 2, 3, 4, 4}, peek(0x4400, 5))
poke(0x4420, 0, 0, 0, 0)
memcpy(0x4420, 0x4400, 0) check("memcpy len 0", peek(0x4420), 0)
memcpy(0x4420, 0x4400, -3) check("memcpy len -3", peek(0x4420), 0)
memcpy(0x4420, 0x4400, 0.9) check("memcpy len 0.9", peek(0x4420), 0)
memcpy(0x4420, 0x4400, 2.9) checkall("memcpy len 2.9", {1, 2, 0}, peek(0x4420, 3))
memcpy(0x4420, 0x4400) check("memcpy no length", peek(0x4422), 0)
check("memcpy results", nres(memcpy(0x4420, 0x4400, 1)), 0)
memcpy(0x6100, 0x4400, 3) checkall("memcpy to screen", {1, 2, 3}, peek(0x6100, 3))
memcpy(0x4430, 0x6100, 3) checkall("memcpy from screen", {1, 2, 3}, peek(0x4430, 3))

-- memset: low 8 bits of the value's integer part
poke(0x4440, 0, 0, 0, 0)
memset(0x4440, 7, 3) checkall("memset", {7, 7, 7, 0}, peek(0x4440, 4))
memset(0x4440, 0x107, 1) check("memset low 8 bits", peek(0x4440), 7)
memset(0x4440, -1, 1) check("memset -1", peek(0x4440), 255)
memset(0x4440, 9.9, 2) checkall("memset fraction", {9, 9}, peek(0x4440, 2))
memset(0x4443, 5, 0) check("memset len 0", peek(0x4443), 0)
memset(0x4443, 5, -1) check("memset len -1", peek(0x4443), 0)
memset(0x4443, 5) check("memset no length", peek(0x4443), 0)
poke(0x6240, 0) memset(0x6200, 0x33, 64) checkall("memset screen", {0x33, 0x33, 0}, peek(0x623e, 3))
check("memset results", nres(memset(0x4440, 1, 1)), 0)

-- cart data: 64 raw slots, the same storage as 0x5e00-0x5eff
cartdata("math_memory_test")
check("dget fresh", dget(5), 0)
dset(0, 1.5) check("dset dget", dget(0), 1.5)
check("dset is poke4", peek4(0x5e00), 1.5)
poke4(0x5e04, 2.25) check("poke4 is dset", dget(1), 2.25)
dset(63, -0x0.0001) check("dset raw last slot", peek4(0x5efc), -0x0.0001)
check("dget 64", dget(64), 0)
check("dget -1", dget(-1), 0)
dset(-1, 5) dset(64, 5)
check("dset out of range", dget(0), 1.5)
dset(2.7, 3) check("dset fractional index", dget(2), 3)
check("dget string index", dget("2"), 3)
dset(4, "0x10") check("dset numeric string", dget(4), 16)
dset(5) check("dset no value", dget(5), 0)
check("dget no index", dget(), 1.5)
check("dset results", nres(dset(6, 1)), 0)
stop()
