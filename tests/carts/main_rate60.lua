-- Without a window the player sleeps until each console frame is due. A cart that asks for 60
-- frames a second gets them while the host keeps up (stat(7) reads 60 in at least 285 of 300
-- updates: a host stalled for a moment may cost a few), and one whose updates each spend a
-- whole frame's cycles falls to 30.
n = 0
sixty = 0
thirty = 0
function _update60()
 n += 1
 if n <= 300 then
  if stat(7) == 60 then sixty += 1 end
  if n == 300 then
   if sixty >= 285 then printh("ok sixty") else printh("fail sixty: "..sixty.." of 300 updates at 60") end
  end
  return
 end
 local s = stat(1)
 while stat(1) < s + 1 do end
 -- The first frame over its budget halves the rate; it stays halved.
 if n > 310 and stat(7) == 30 then thirty += 1 end
 if n == 340 then
  if thirty == 30 then printh("ok thirty") else printh("fail thirty: "..thirty.." of 30 updates at 30") end
  stop()
 end
end
