-- Host functions that fail inside coroutines. Each failure ends its own coroutine only: coresume
-- returns false and the function's message, and the cart runs on for more frames and ends
-- normally. One case runs per frame, the first in _init; load, cstore and serial raise no errors
-- for bad arguments, so their cases return inside the coroutine.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end

-- name, the coroutine's body, what coresume gives
cases = {
 {"printh to a parent folder", function() printh("x", "../a") end, "false printh: bad log file name"},
 {"printh upper-case name", function() printh("x", "Log") end, "false printh: bad log file name"},
 {"dget before cartdata", function() dget(0) end, "false dget called before cartdata()"},
 {"dset before cartdata", function() dset(0, 1) end, "false dset called before cartdata()"},
 -- resumed again in the frame after its yield, then failing
 {"failing after a yield", function() yield() dset(1, 2) end, "false dset called before cartdata()"},
 -- the inner failure reaches the inner coresume; then the outer fails itself
 {"nested", function()
   local ok, msg = coresume(cocreate(function() printh("x", "../b") end))
   check("nested inner", tostr(ok).." "..msg, "false printh: bad log file name")
   dget(0)
  end, "false dget called before cartdata()"},
 {"cartdata bad char", function() cartdata("../x") end, "false cart data id: bad char"},
 {"cartdata empty id", function() cartdata("") end, "false bad cart data id"},
 {"cartdata fifth id", function() for id in all(split("a,b,c,d,e")) do cartdata(id) end end,
  "false too many cartdata() slots"},
 {"load of a missing cart", function() return load("@dropped") end, "true false"},
 {"cstore to a parent folder", function() return cstore(0, 0, 1, "../x") end, "true 0"},
 {"serial on no channel", function() return serial(0x7fff, 0, 1) end, "true 0"},
}

i, co, after = 1, nil, 0
function step()
 local case = cases[i]
 co = co or cocreate(case[2])
 local ok, msg = coresume(co)
 if costatus(co) == "suspended" then return end -- it yielded: on in the next frame
 check(case[1], tostr(ok).." "..tostr(msg), case[3])
 co, i = nil, i + 1
end

function _init() step() end
function _update()
 if cases[i] then step() return end
 after += 1
 if after == 5 then
  check("cases run", i - 1, #cases)
  printh("ok done")
  stop()
 end
end
function _draw() cls() print(i) end
