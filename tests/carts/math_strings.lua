-- tostr, tonum, chr, ord, sub, split and type end to end.
function check(name, got, want)
 if got == want and type(got) == type(want) then printh("ok "..name)
 else printh("fail "..name..": got "..type(got).." "..tostr(got).." want "..type(want).." "..tostr(want)) end
end
function rows(t)
 for r in all(t) do check(r[1], r[2], r[3]) end
end
function nres(...) return select("#", ...) end
-- a table's items against a list of wanted values (same types, same count)
function items(name, t, want)
 if type(t) ~= "table" then printh("fail "..name..": not a table") return end
 if #t ~= #want then printh("fail "..name..": "..#t.." items, want "..#want) return end
 for i = 1, #want do
  if t[i] ~= want[i] or type(t[i]) ~= type(want[i]) then
   printh("fail "..name.." #"..i..": got "..type(t[i]).." "..tostr(t[i]).." want "..tostr(want[i])) return
  end
 end
 printh("ok "..name)
end

rows({
 {"tostr none", tostr(), ""},
 {"tostr nil", tostr(nil), "[nil]"},
 {"tostr true", tostr(true), "true"},
 {"tostr false", tostr(false), "false"},
 {"tostr string", tostr("x y"), "x y"},
 {"tostr 12", tostr(12), "12"},
 {"tostr -2.5", tostr(-2.5), "-2.5"},
 {"tostr third", tostr(1/3), "0.3333"},
 {"tostr min", tostr(-32768), "-32768"},
 {"tostr 1 flag 2", tostr(1, 2), "65536"},
 {"tostr -1 flag 2", tostr(-1, 2), "-65536"},
 {"tostr -1 flag 1", tostr(-1, 1), "0xffff.0000"},
 {"tostr 1.5 true", tostr(1.5, true), "0x0001.8000"},
 {"tostr 1.5 false", tostr(1.5, false), "1.5"},
 {"tostr -1 flag 3", tostr(-1, 3), "0xffff0000"},
 {"tostr flag 0", tostr(0.5, 0), "0.5"},
 {"tostr flag nil", tostr(3, nil), "3"},
 {"tostr flag 2.9", tostr(1, 2.9), "65536"},
 {"tostr flag string", tostr(1, "1"), "0x0001.0000"},
 {"tostr flag 4", tostr(2, 4), "2"},
 {"tostr flag 7", tostr(0x0.0001, 7), "0x00000001"},
 {"tostr function", sub(tostr(print), 1, 1), "["},

 {"tonum hex text", tonum("0x10"), 16},
 {"tonum decimal text", tonum("12.5"), 12.5},
 {"tonum negative text", tonum("-3"), -3},
 {"tonum spaces", tonum(" 3 "), 3},
 {"tonum ff format 1", tonum("ff", 1), 255},
 {"tonum other chars add 0", tonum("1g2", 1), 0x102},
 {"tonum upper hex", tonum("FF", 1), 255},
 {"tonum hex raw", tonum("ff", 3), 0x0.00ff},
 {"tonum hex raw 8 digits", tonum("00018000", 3), 1.5},
 {"tonum 12 format 2", tonum("12", 2), 0x0.000c},
 {"tonum -7 format 2", tonum("-7", 2), -0x0.0007},
 {"tonum 65536 format 2", tonum("65536", 2), 1},
 {"tonum x format 2", tonum("x", 2), 0},
 {"tonum abc format 4", tonum("abc", 4), 0},
 {"tonum true", tonum(true), 1},
 {"tonum true format 2", tonum(true, 2), 0x0.0001},
 {"tonum false", tonum(false), 0},
 {"tonum number", tonum(5.5), 5.5},
 {"tonum format nil", tonum("7", nil), 7},

 {"chr Hi", chr(72, 105), "Hi"},
 {"chr 321", chr(256 + 65), "A"},
 {"chr none", chr(), ""},
 {"chr fraction", chr(65.9), "A"},
 {"chr negative", chr(-191), "A"},
 {"chr string", chr("66"), "B"},
 {"chr 0 length", #chr(0), 1},
 {"chr boolean", ord(chr(true)), 0},
 {"chr 0 then A", #chr(0, 65), 2},

 {"ord default", ord("abc"), 97},
 {"ord 0", ord("abc", 0), nil},
 {"ord 4", ord("abc", 4), nil},
 {"ord -1", ord("abc", -1), nil},
 {"ord number text", ord(123), 49},
 {"ord high byte", ord(chr(200)), 200},
 {"ord none", ord(), nil},
 {"ord table", ord({}), nil},
 {"ord fraction index", ord("abc", 2.9), 98},

 {"sub 2 3", sub("hello", 2, 3), "el"},
 {"sub -3", sub("hello", -3), "llo"},
 {"sub 0", sub("hello", 0), "hello"},
 {"sub 6", sub("hello", 6), ""},
 {"sub string end ignored", sub("hello", 2, "3"), "ello"},
 {"sub nil end ignored", sub("hello", 2, nil), "ello"},
 {"sub only text", sub("hello"), "hello"},
 {"sub 2 -2", sub("hello", 2, -2), "ell"},
 {"sub -10", sub("hello", -10), "hello"},
 {"sub end past", sub("hello", 3, 10), "llo"},
 {"sub end before start", sub("hello", 3, 2), ""},
 {"sub end 0", sub("hello", 1, 0), ""},
 {"sub end -6", sub("hello", 1, -6), ""},
 {"sub end -5", sub("hello", 1, -5), "h"},
 {"sub -2 -1", sub("hello", -2, -1), "lo"},
 {"sub nil start", sub("hello", nil, 2), "he"},
 {"sub boolean start", sub("hello", true), "hello"},
 {"sub fractions", sub("hello", 2.7, 3.9), "el"},
 {"sub number", sub(12345, 2, 3), "23"},
 {"sub empty", sub("", 1), ""},
 {"sub string start", sub("hello", "4"), "lo"},
 {"sub keeps zero bytes", #sub(chr(1, 0, 2), 2), 2},

 {"type number", type(1), "number"},
 {"type string", type("a"), "string"},
 {"type nil", type(nil), "nil"},
 {"type table", type({}), "table"},
 {"type function", type(sub), "function"},
})

check("tonum abc no result", nres(tonum("abc")), 0)
check("tonum table no result", nres(tonum({})), 0)
check("tonum none no result", nres(tonum()), 0)
check("tonum nil no result", nres(tonum(nil)), 0)
check("tonum empty no result", nres(tonum("")), 0)

local a, b, c = ord("abc", 2, 3)
check("ord 2 3 first", a, 98)
check("ord 2 3 second", b, 99)
check("ord 2 3 past the end", c, nil)
check("ord 2 3 count", nres(ord("abc", 2, 3)), 3)
check("ord n 0", nres(ord("abc", 1, 0)), 0)
check("ord n 0.5", nres(ord("abc", 1, 0.5)), 0)
check("ord n -1", nres(ord("abc", 1, -1)), 0)
check("ord n 1.5", nres(ord("abc", 1, 1.5)), 1)
check("ord no string n 2", nres(ord(nil, 1, 2)), 2)

check("sub no text", nres(sub()), 0)
check("sub table", nres(sub({})), 0)
check("type none", nres(type()), 0)

items("split default", split("1,2,,x"), {1, 2, "", "x"})
items("split convert false", split("1,2", ",", false), {"1", "2"})
items("split convert nil", split("1,2", ",", nil), {"1", "2"})
items("split convert true", split("12,3", ",", true), {12, 3})
items("split size 2", split("abcde", 2), {"ab", "cd", "e"})
items("split size converts", split("12345", 2), {12, 34, 5})
items("split size past length", split("12345", 10), {12345})
items("split size 0", split("123", 0), {1, 2, 3})
items("split size -3", split("ab", -3), {"a", "b"})
items("split size 1.9", split("ab", 1.9), {"a", "b"})
items("split size no convert", split("12", 1, false), {"1", "2"})
items("split size empty", split("", 2), {})
items("split empty separator", split("a1", ""), {"a", 1})
items("split empty separator no convert", split("a1", "", false), {"a", "1"})
items("split empty separator empty text", split("", ""), {})
items("split first separator char", split("a;b;;c", ";;"), {"a", "b", "", "c"})
items("split empty text", split(""), {""})
items("split trailing separator", split("a,"), {"a", ""})
items("split leading separator", split(",a"), {"", "a"})
items("split bar", split("1|2", "|"), {1, 2})
items("split nil separator", split("a,b", nil), {"a", "b"})
items("split table separator", split("a,b", {}), {"a", "b"})
items("split number text", split(123, 1), {1, 2, 3})
items("split hex piece", split("0x10,abc"), {16, "abc"})
items("split space piece", split("1, 2"), {1, 2})
local long = ""
for i = 1, 257 do long = long..";" end
items("split long separator", split("a,b;c", long), {"a", "b;c"})
items("split 256 separator", split("a,b;c", sub(long, 1, 256)), {"a,b", "c"})
check("split no text", nres(split()), 0)
check("split table", nres(split({})), 0)
stop()
