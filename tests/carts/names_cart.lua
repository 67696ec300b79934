-- What names_run.sh asks of a cart through its parameter "VERB NAME": "save NAME" saves it with
-- byte 0 set to 42, "cstore NAME" stores 42 as byte 0 of NAME, "reload NAME" prints what comes
-- back from NAME; without a parameter it prints "back" and its byte 0.
local p = split(stat(6), " ", false)
local verb, name = p[1], p[2]
if verb == "save" then
 poke(0, 42)
 save(name)
elseif verb == "cstore" then
 poke(0, 42)
 printh("cstore " .. cstore(0, 0, 1, name))
elseif verb == "reload" then
 printh("reload " .. reload(0, 0, 1, name) .. " " .. peek(0))
elseif verb == "bbs" then
 -- "bbs": prints its library id, then saves itself over its own file with byte 0 set to 42.
 printh("id " .. tostring(stat(101)))
 poke(0, 42)
 save()
else
 printh("back " .. peek(0))
end
