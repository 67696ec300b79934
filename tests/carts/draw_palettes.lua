-- The secondary palette as the presented picture shows it, set through pal() and through poke,
-- reset by the run and by pal(), in the per-row (0x10), half-screen (0x20) and gradient
-- (0x30-0x3f) modes. Each case saves a screenshot named after it and prints
-- "expect NAME X Y COLOUR" for draw_palettes.sh, which reads the pictures back.
function shot(name, checks)
 extcmd("set_filename", "pal_"..name)
 extcmd("screen", 1)
 for c in all(checks) do
  printh("expect pal_"..name.." "..c[1].." "..c[2].." "..c[3])
 end
 -- a third of a second between shots keeps within the capture limit of a few a second
 for i = 1, 10 do flip() end
end
function mode(m, rows)
 poke(0x5f5f, m)
 memset(0x5f70, rows, 16)
end

-- The run's reset: entry 2 is 0x12 and entry 6 0xd6, shown without bits 4-6.
mode(0x10, 0xff)
cls(6)
rectfill(0, 0, 127, 63, 2)
shot("run_reset", {{10, 10, 2}, {10, 100, 0x86}})

-- Per-row palette with every row bit set: colour 0 shows entry 0.
pal(0, 1, 2)
cls(0)
shot("api_rows", {{0, 0, 1}, {64, 64, 1}, {127, 127, 1}})
pal()
poke(0x5f60, 1)
shot("poke_rows", {{0, 0, 1}, {64, 64, 1}, {127, 127, 1}})
-- One row bit: only row 64 (bit 0 of 0x5f78) takes the secondary palette.
mode(0x10, 0)
poke(0x5f78, 1)
shot("poke_one_row", {{5, 63, 0}, {5, 64, 1}, {5, 65, 0}})

-- pal() returns a changed entry to its default, whichever path changed it.
mode(0x10, 0xff)
cls(6)
pal(6, 9, 2)
pal()
shot("reset_api", {{30, 30, 0x86}})
poke(0x5f66, 9)
pal()
shot("reset_poke", {{30, 30, 0x86}})
pal(6, 9, 2)
pal(2)
shot("reset_pal2", {{30, 30, 0x86}})

-- Half screen under screen mode 1: left pixels whose partner 64 to the right is not 0 take the
-- secondary palette; the stretch then doubles the left half.
poke(0x5f2c, 1)
mode(0x20, 0)
cls(0)
rectfill(0, 0, 63, 127, 3)
rectfill(64, 0, 127, 63, 1)
pal(3, 12, 2)
shot("api_half", {{10, 10, 12}, {120, 10, 12}, {10, 100, 3}})
pal()
poke(0x5f63, 12)
shot("poke_half", {{10, 10, 12}, {120, 10, 12}, {10, 100, 3}})
poke(0x5f2c, 0)

-- Gradient: pixels of the gradient colour in row y take entry y \ 8, plus 1 when the row's bit is
-- set (row 20: bit 4 of 0x5f72); other colours keep the display palette.
mode(0x3f, 0)
poke(0x5f72, 0x10)
cls(15)
rectfill(100, 0, 127, 127, 9)
t = {}
for k = 0, 15 do t[k] = (k * 5 + 3) % 16 end
pal(t, 2)
gradient = {{5, 4, 3}, {5, 21, 13}, {5, 20, 2}, {5, 127, 14}, {110, 20, 9}}
shot("api_gradient", gradient)
pal()
mode(0x30, 0)
poke(0x5f72, 0x10)
cls(0)
rectfill(100, 0, 127, 127, 9)
for k = 0, 15 do poke(0x5f60 + k, t[k]) end
shot("poke_gradient", gradient)

printh("ok palettes")
