-- stat's rows that exec mode makes deterministic: fixed values, index reading, memory and CPU
-- figures, frame rates, the pause menu box, devkit input off and on, the date fields, the run
-- identity (param string, cart id, hash) and the rows with no source yet.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
function within(name, v, lo, hi)
 check(name.." in "..lo..".."..hi, type(v) == "number" and v >= lo and v <= hi, true)
end
function is_int(v) return type(v) == "number" and v == flr(v) end
function hex40(s)
 if type(s) != "string" or #s != 40 then return false end
 for i = 1, 40 do
  local c = sub(s, i, i)
  if not ((c >= "0" and c <= "9") or (c >= "a" and c <= "f")) then return false end
 end
 return true
end

-- index reading: integer part, rounded down; no argument reads index 1
check("stat(5)", stat(5), 43)
check("stat(5.99)", stat(5.99), 43)
check("stat('5')", stat("5"), 43)
check("stat(-1)", stat(-1), 0)
check("stat(-0.5) reads -1", stat(-0.5), 0)
check("stat(4.5) is index 4", type(stat(4.5)), "string")
a = stat() b = stat(1)
check("stat() and stat(1) grow together", b >= a and b - a < 0.01, true)
within("stat(1)", b, 0, 1)
a = stat(2) b = stat(1)
check("api cycles within all cycles", a <= b, true)
check("stat(2) counts its own charge", a > 0, true)

-- fixed rows and rows without a source
for i in all({27, 40, 45, 58, 63, 72, 79, 86, 89, 96, 98, 102, 105, 112, 119, 123, 125, 189, 194, 1000, 32767}) do
 check("unlisted stat("..i..")", stat(i), 0)
end
for i = 64, 71 do check("stat("..i..") nil", stat(i), nil) end
check("stat(12) box left", stat(12), 23)
check("stat(14) box right", stat(14), 104)
check("stat(104)", stat(104), false)
check("stat(108) serial ring", stat(108), 0)
check("stat(110) step mode", stat(110), false)
check("stat(120) dropped file", stat(120), false)
check("stat(121) dropped image", stat(121), false)
check("stat(122)", stat(122), false)
check("stat(124)", stat(124), "")
check("stat(107) load status", stat(107), 0)
check("stat(100) empty run chain", stat(100), nil)
check("stat(3) draw display", stat(3), 0)
check("stat(11) displays", stat(11), 1)
for i = 190, 193 do check("stat("..i..") not a video bank", stat(i), 0) end
check("stat(109) = stat(111)", stat(109), stat(111))
check("stat(109) integer", is_int(stat(109)) and stat(109) >= 0, true)
check("stat(29) controllers", is_int(stat(29)) and stat(29) >= 0, true)

-- memory in kilobytes: whole bytes (multiples of 1/1024), collected by stat(0)
junk = {}
for i = 1, 300 do junk[i] = {i, tostr(i)} end
junk = nil
m99 = stat(99)
m0 = stat(0)
within("stat(99)", m99, 1, 2048)
check("stat(0) collects first", m0 < m99, true)
check("stat(0) counts bytes", m0 % 0x0.004, 0)
check("stat(99) counts bytes", stat(99) % 0x0.004, 0)

-- the clipboard row reads what printh sent to @clip
check("stat(4) empty clipboard", stat(4), "")
printh("clip me", "@clip")
check("stat(4) after @clip", stat(4), "clip me")

-- devkit input off, then on (no keys, no typed text, mouse still)
check("stat(28) off", stat(28, 4), false)
check("stat(30) off", stat(30), false)
check("stat(31) off", stat(31), "")
for i = 32, 39 do check("stat("..i..") off", stat(i), 0) end
poke(0x5f2d, 1)
check("stat(28) on, key up", stat(28, 4), false)
check("stat(28) on, no scancode", stat(28), 0)
check("stat(30) on, no typed key", stat(30), false)
check("stat(31) on, no typed key", stat(31), "")
check("stat(35) on, no wheel", stat(35), 0)
check("stat(38) needs bit 2", stat(38), 0)
stat(37)
check("stat(37) cleared by the read", stat(37), 0)
poke(0x5f2d, 0)

-- date and time fields
function date_fields(base, what)
 within(what.." year", stat(base), 2000, 2200)
 within(what.." month", stat(base + 1), 1, 12)
 within(what.." day", stat(base + 2), 1, 31)
 within(what.." hour", stat(base + 3), 0, 23)
 within(what.." minute", stat(base + 4), 0, 59)
 within(what.." second", stat(base + 5), 0, 60)
 for i = 0, 5 do check(what.." field "..i.." integer", is_int(stat(base + i)), true) end
end
date_fields(80, "utc")
date_fields(90, "local")

-- run identity: no cart id, the hash, the param string and its digest
id = stat(101)
-- a cart outside the downloaded-carts folder has no id
check("cart id", id, nil)
if id == nil then printh("ok cart id none") end
check("stat(103) cart hash", hex40(stat(103)), true)
check("stat(106) digest", hex40(stat(106)), true)
check("stat(106) is not the hash", stat(106) != stat(103), true)
param = stat(6)
check("stat(6) string", type(param), "string")
printh("ok param "..param)

-- the pause menu box: continue, options, reset cart, quit, shutdown (exec mode runs the cart)
check("stat(13) five rows", stat(13), 39)
check("stat(15) five rows", stat(15), 88)
menuitem(1, "one", function() end)
menuitem(2, "two", function() end)
menuitem(4, "four", function() end)
check("stat(13) three items more", stat(13), 27)
check("stat(15) three items more", stat(15), 100)
menuitem(2)
check("stat(15) an item removed", stat(15), 96)

frames = 0
function _update()
 frames += 1
 if frames == 3 then
  check("stat(7) frame rate", stat(7), 30)
  check("stat(8) target rate", stat(8), 30)
  within("stat(9) host fps", stat(9), 0, 1000)
  within("stat(10) throttle", stat(10), 0, 5)
  within("stat(1) in a frame", stat(1), 0, 1)
  stop()
 end
end
