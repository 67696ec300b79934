-- One host file read or written a run, named by the parameter; door_run.sh has put something at
-- its name first and checks what is there afterwards. Results the script checks are printed as
-- "NAME VALUE" lines; "ok done" says the cart got to its end. "wait" runs until a signal.
row = stat(6)
f = 0

if row == "cdata" then
 -- the old file holds 1 in slot 0; a file that cannot be read reads as none
 local loaded = cartdata("door")
 printh("cartdata "..tostr(loaded).." "..dget(0))
 dset(0, 2)
elseif row == "cstore" then
 memset(0, 0x5a, 0x2000)
 -- no result at all for a name the cart-path check refuses
 local stored = cstore(0, 0, 0x2000, "door.rk")
 printh("cstore "..(stored or "none"))
elseif row == "save" then
 -- door save marker: the saved cart holds this line
 save("doorsave")
elseif row == "outputs" then
 -- the first desktop output reads outputs.txt and writes it back with this file added
 printh("door output", "doorout.txt", true, true)
elseif row == "favourites" then
 install_games()
elseif row == "printh" then
 printh("door printh line", "door")
end

function _update()
 f += 1
 if row == "wait" or f < 3 then return end
 if row == "screen" then
  extcmd("set_filename", "doorshot")
  extcmd("screen", 1, 1)
 end
 printh("ok done")
 stop()
end

-- Noise, so that a screenshot is a few kilobytes.
function _draw()
 srand(7)
 cls(1)
 for i = 0, 1500 do pset(rnd(128), rnd(128), rnd(16)) end
end
