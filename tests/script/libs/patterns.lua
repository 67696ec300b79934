-- Patterns: find, match and gmatch with classes, sets, anchors, repetitions and captures.
local function show(...)
  local t, s = pack(...), ""
  for i = 1, t.n do s = s .. tostring(t[i]) .. "|" end
  printh(s)
end
local s = "The quick brown fox, 42 jumps over 7 lazy dogs!"
show(string.find(s, "quick"))
show(string.find(s, "o", 14))
show(string.find(s, "o", -10))
show(string.find(s, "%d+"))
show(string.find(s, "(%a+),"))
show(string.find(s, "x.y", 1, true))
show(string.find(s, "fox, 4", 1, true))
show(string.find(s, ""))
show(string.find(s, "", 100))
show(string.find("a.b", ".", 1, true))
show(string.match(s, "%d+"))
show(string.match(s, "(%d+)%D+(%d+)"))
show(string.match(s, "^The"))
show(string.match(s, "^quick"))
show(string.match(s, "dogs!$"))
show(string.match(s, "%u%l*"))
show(string.match(s, "[aeiou]+"))
show(string.match(s, "[^%s]+", 5))
show(string.match(s, "()fox()"))
show(string.match("key = value", "(%w+)%s*=%s*(%w+)"))
show(string.match("  trim me  ", "^%s*(.-)%s*$"))
show(string.match("f(a(b)c)d", "%b()"))
show(string.match("THE (quick) fox", "%f[%a]%a+"))
show(string.match("hello hello world", "(%a+) %1"))
show(string.match("[[x]]", "%[(.*)%]"))
show(string.match("a-b-c", "[%-]"))
show(string.match("x = 0x1F;", "0x(%x+)"))
show(string.match("tab\there", "%c"))
show(string.match("a,b;c", "[%p]"))
show(string.match("aaa", "a-b"))
show(string.match("aaab", "a-b"))
show(string.match("aaab", "a*"))
show(string.match("aaab", "a?a?b"))
show(string.match("date: 2024-05-17", "(%d+)-(%d+)-(%d+)"))
show(string.match("abc", "((a)(b))"))
show(string.match("", ".*"))
show(string.match("abc", "[a-b]+"))
show(string.match("ABC def", "[%u ]+"))
local words = ""
for w in string.gmatch(s, "%a+") do words = words .. w .. "." end
printh(words)
for k, v in string.gmatch("a=1, b=22, ccc=333", "(%w+)=(%w+)") do printh(k .. "->" .. v) end
local n = 0
for e in string.gmatch("abc", "") do n = n + 1 end
printh(n)
for p, w in string.gmatch("one two", "()(%a+)") do printh(p .. w) end
