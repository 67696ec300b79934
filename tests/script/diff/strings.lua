-- Strings: literals, escapes, concatenation, length, comparison and conversion.
printh("plain" .. ' quotes ' .. [[long
bracket]] .. [==[ with ]] inside ]==])
printh("\65\066\x43 \"quoted\" \\ tab:\t|")
printh("line1\nline2")
printh("skip \z
        spaces")
printh(#"hello" .. " " .. #"" .. " " .. #"\0ab")
local parts = {}
for i = 1, 10 do parts[#parts + 1] = i * i end
local s = ""
for i = 1, #parts do s = s .. parts[i] .. (i < #parts and "," or "") end
printh(s)
printh(#s)
local long = ""
for i = 1, 50 do long = long .. "ab" end
printh(#long)
local names = {"pear", "apple", "fig", "banana", "apricot", "Zucchini", "apple2"}
-- insertion sort with the string order
for i = 2, #names do
  local v, j = names[i], i - 1
  while j >= 1 and names[j] > v do names[j + 1] = names[j]; j = j - 1 end
  names[j + 1] = v
end
local out = ""
for i = 1, #names do out = out .. names[i] .. " " end
printh(out)
printh(tostring(12) .. tostring(-3.5) .. tostring(true) .. tostring(nil))
printh(type("x") .. type(1) .. type({}) .. type(print or printh) .. type(nil) .. type(true))
local a, b = "same", "sa" .. "me"
printh(a == b)
printh(rawequal(a, b))
printh(rawlen("four"))
local csv = "10,20,30"
printh(csv .. "," .. 40)
