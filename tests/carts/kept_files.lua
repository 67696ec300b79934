-- One file the player reads and later writes back, named by the parameter (config, outputs, cdata
-- or cstore); kept_run.sh has put something at its name first and checks what is there
-- afterwards. Results the script checks are printed as "NAME VALUE" lines; "ok done" says the
-- cart got to its end. With " wait" after the name the cart prints "ready" after its read and
-- goes on only once kept_run.sh has changed the file and put go.rk into cstore/.
-- With "once" the cart fails the same five ways at each of five updates, about 150 frames (each
-- cstore holds the cart for 30): a cstore into other.rk, which it cannot read; a cstore into
-- sub/x.rk, a name refused (sub is a file); cart data behind a link, which no save can write; cart
-- data in a read-only file, whose write the door refuses (each id is saved as the cart turns to
-- the other); and captures past the rate limit (five in one update, one more than a second
-- allows).
-- With "again" the cart keeps cart data "again" changing every frame (saved each second), and
-- prints "ready" once it has begun; kept_run.sh changes cdata/ meanwhile and ends it. With
-- "again_end" it does the same and stops itself after 20 seconds of frames.
row = stat(6)
wait = sub(row, -5) == " wait"
if wait then row = sub(row, 1, -6) end

-- the read
if row == "cdata" then
 loaded = cartdata("kept")
 printh("cartdata "..tostr(loaded).." "..dget(0))
elseif row == "outputs" then
 -- the first desktop output reads outputs.txt
 printh("first output", "kept_first.txt", true, true)
end
if wait then printh("ready") end

-- the write
function write()
 if row == "cdata" then
  -- the usual set-up: fresh data when there is none
  if not loaded then dset(0, 1) end
  dset(1, 5)
 elseif row == "outputs" then
  printh("second output", "kept_second.txt", true, true)
 elseif row == "cstore" then
  memset(0, 0x5a, 16)
  printh("cstore "..tostr(cstore(0, 0, 16, "other.rk")))
 end
end

function _update()
 if wait and reload(0x4300, 0, 1, "go.rk") == 0 then return end
 write()
 printh("ok done")
 stop()
end

if row == "once" then
 updates = 0
 function _update60()
  updates += 1
  for id in all({"once", "door"}) do
   cartdata(id)
   dset(1, updates)
  end
  printh("cstore "..tostr(cstore(0, 0, 16, "other.rk")))
  printh("refused "..tostr(cstore(0, 0, 16, "sub/x.rk")))
  for i = 1, 5 do extcmd("screen") end
  if updates == 5 then
   printh("ok done")
   stop()
  end
 end
end

if row == "again" or row == "again_end" then
 cartdata("again")
 frames = 0
 function _update60()
  frames += 1
  dset(0, frames)
  if frames == 1 then printh("ready") end
  if row == "again_end" and frames == 1200 then stop() end
 end
end
