-- cstore and reload never reach another cart's patch ("__<hash>.rk" at the top of the cstore
-- folder), however the name spells it, nor leave the folder through a symbolic link; names with
-- control characters are refused. The patch, the link and the outside folder are planted by
-- files_run.sh.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end
function nres(...) return select("#", ...) end
local patch = "__0123456789abcdef0123456789abcdef01234567.rk"
poke(0x1000, 0x77)
for name in all({"/"..patch, "./"..patch, "//"..patch, "a/../"..patch, "./a/.././"..patch,
                 "patch_link.rk", "outside/x.rk", "dangling.rk", "bad\nname.rk", "esc\27.rk",
                 "del\127.rk"}) do
 local stored = cstore(0, 0x1000, 0x100, name)
 check("cstore refused "..name, stored == nil or stored == 0, true)
 local read = reload(0x2000, 0, 0x100, name)
 check("reload refused "..name, read == nil or read == 0, true)
end
-- a name inside the folder still works, a "__" name below a folder is no patch
check("cstore plain", cstore(0, 0x1000, 1, "./plain.rk"), 1)
check("cstore sub folder", cstore(0, 0x1000, 1, "sub/__inner.rk"), 1)
printh("ok done")
