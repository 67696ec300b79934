-- btn and btnp with no key held: the bit field form, every button of the eight players, and the
-- argument forms (clamped buttons, players outside 0..7, nil, strings), over a few frames.
function check(name, got, want)
 if got == want then printh("ok "..name)
 else printh("fail "..name..": got "..tostr(got).." want "..tostr(want)) end
end

function all_buttons(f)
 local n = 0
 for p = 0, 7 do
  for b = 0, 7 do
   local v = f(b, p)
   if type(v) != "boolean" then return "not a boolean at "..b..","..p end
   if v then n += 1 end
  end
 end
 return n
end

function checks(when)
 check(when.." btn() bit field", btn(), 0)
 check(when.." btnp() bit field", btnp(), 0)
 check(when.." btn() is a number", type(btn()), "number")
 check(when.." no button held of 8 players", all_buttons(btn), 0)
 check(when.." no button pressed of 8 players", all_buttons(btnp), 0)
 local forms = {
  {"btn(9)", btn(9)}, {"btn(-3)", btn(-3)}, {"btn(0, 8)", btn(0, 8)}, {"btn(0, -1)", btn(0, -1)},
  {"btn(0, 7.99)", btn(0, 7.99)}, {"btn(nil)", btn(nil)}, {"btn(0, nil)", btn(0, nil)},
  {"btn('4')", btn("4")}, {"btn({})", btn({})}, {"btnp(9, 3)", btnp(9, 3)},
  {"btnp(0, 32767)", btnp(0, 32767)}, {"btnp(-32768, -32768)", btnp(-32768, -32768)},
 }
 for f in all(forms) do check(when.." "..f[1].." is false", f[2], false) end
end

checks("init")
frames = 0
function _update()
 frames += 1
 if frames == 3 then
  checks("frame 3")
  stop()
 end
end
