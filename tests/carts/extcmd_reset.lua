-- extcmd("reset") plays the reset glitch and restarts the cart with the parameter string it was
-- started with; a second reset within 500 ms is ignored. Starts are told apart by cart data,
-- which the restart keeps although it was set less than a second before.
function check(name, got, want)
 if got == want then printh("ok " .. name)
 else printh("fail " .. name .. ": got " .. tostr(got) .. " want " .. tostr(want)) end
end
cartdata("ruma7_test_extcmd_reset")
local starts = dget(0)
dset(0, starts + 1)
check("param on start " .. starts, stat(6), "level3")
-- general RAM outlives the restart: a mark there with no start counted means lost cart data
if starts == 0 and peek(0x5000) == 0x99 then printh("fail cart data lost across the reset") end
poke(0x4300, 0x42)
f = 0
function _update()
 f += 1
 if starts == 0 and f == 20 then -- more than 500 ms after start
  poke(0x5000, 0x99)
  extcmd("reset")
  extcmd("reset")
  poke(0x4300, 7) -- dropped while the glitch runs
  check("general ram kept during the glitch", peek(0x4300), 0x42)
 elseif starts == 1 then
  printh("ok done")
  stop()
 elseif f > 60 then
  printh("fail no restart after reset")
  stop()
 end
end
