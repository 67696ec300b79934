-- Indexing strings with numbers, and the library's own coroutine message.
local s = "hello"
printh(s[1])
printh(s[-1])
printh(s[1.9])
printh(s[-1.5])
printh(s["2"])
printh(tostring(s[0]) .. tostring(s[6]) .. tostring(s[-6]) .. tostring(s.len))
local out = ""
for i = 1, #s do out = out .. s[#s + 1 - i] end
printh(out)
local co = cocreate(function() end)
coresume(co)
local ok, msg = coresume(co)
printh(tostring(ok) .. " " .. msg)
printh(type(coresume(cocreate(function() yield(1) end))))
