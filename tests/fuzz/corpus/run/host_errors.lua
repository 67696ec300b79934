-- Host functions failing inside coroutines, one case a frame, then more frames: each failure
-- must end its own coroutine, whose coresume gives false and the message.
local cases = {
  {function() printh("x", "../a") end, "printh: bad log file name"},
  {function() printh("x", "Log") end, "printh: bad log file name"},
  {function() dget(0) end, "dget called before cartdata()"},
  {function() dset(0, 1) end, "dset called before cartdata()"},
  {function() yield() dset(1, 2) end, "dset called before cartdata()"},
  {function()
    local ok, msg = coresume(cocreate(function() printh("x", "../b") end))
    assert(not ok and msg == "printh: bad log file name")
    dget(0)
  end, "dget called before cartdata()"},
  {function() cartdata("../x") end, "cart data id: bad char"},
  {function() cartdata("") end, "bad cart data id"},
  {function() cartdata("ok") dset(1, 5) assert(dget(1) == 5) printh("x", "a/../b") end,
   "printh: bad log file name"},
}
-- A wrong result fails the program only after the frames that follow the failures have run.
local i, co, frames, wrong = 1, nil, 0, {}
function _init() _update() end
function _update()
  frames = frames + 1
  local case = cases[i]
  if not case then
    assert(frames < 20 or #wrong == 0, wrong[1])
    return
  end
  co = co or cocreate(case[1])
  local ok, msg = coresume(co)
  if costatus(co) == "suspended" then return end
  if ok or msg ~= case[2] then add(wrong, i .. ": " .. tostring(msg)) end
  co, i = nil, i + 1
end
function _draw() printh(i .. " " .. frames) end
