-- The help command in a running program: every topic word prints its page on the screen (each
-- page has a heading in colour 14 or names in colour 12), and topics that are not words print
-- "topic not found:" in colour 13 and the topic.
words = "about ruma-7 audio sfx input string strings # table tables lua function return while "
 .."do end repeat until if then elseif else for in true false nil boolean type types local "
 .."< > <= >= == ~= != and or not logic = data mem music btn glyphs btnp help man topic topics "
 .."math maths cos sin atan2 sqrt rnd srand max min mid flr ceil sgn abs "
 .."bnot ~ band & &= bor | |= bxor ^^ shl << <<= shr >> >>= lshr >>> >>>= rotl <<> <<>= "
 .."rotr >>< >><= numbers hex hexadecimal binary bitfield bitfields "
 .."+ += - -= * *= / /= \\ \\= % %= ^ ^= .. ..= ... select unpack pack system "
 .."_init _draw _update _update60 gfx flip camera clip cls color pal palette palt fillp line "
 .."rect rectfill rrect rrectfill oval ovalfill circ circfill map mget mset fget fset tline "
 .."spr sspr sget sset pget pset print ? printh cursor peek peek2 peek4 @ $ poke poke2 poke4 "
 .."memset memcpy reload cstore scoresub cartdata dget dset sub chr ord split tostr tonum "
 .."add del deli all foreach pairs run stop resume reset yield cocreate coresume coroutine "
 .."coroutines costatus time t menuitem stat serial extcmd load save import export info "
 .."folder shutdown ls dir reboot delvio s login logout "
 -- the player's further functions
 .."count cd mkdir backup install_demos install_games keyconfig mapdraw exit set_draw_slice "
 .."next inext setmetatable getmetatable rawequal rawlen rawget rawset assert trace holdframe "
 .."tostring"

topics = split(words, " ", false)
for c = 128, 153 do add(topics, chr(c)) end

-- Whether the screen holds a pixel of colour a or b (stops at the first).
function shows(a, b)
 for addr = 0x6000, 0x7fff do
  local v = @addr
  local lo, hi = v & 15, v \ 16
  if lo == a or hi == a or lo == b or hi == b then return true end
 end
 return false
end

function show_help(t)
 cls()
 cursor(0, 0)
 help(t)
end

failed = 0
for t in all(topics) do
 show_help(t)
 if not shows(14, 12) then
  printh("fail no page for "..t)
  failed += 1
 end
end
printh("ok "..#topics.." topics")

for t in all({"GFX", "nosuch", "glyph", "sfx ", chr(154)}) do
 show_help(t)
 if shows(14, 12) or not shows(13, 13) then
  printh("fail a page for "..t)
  failed += 1
 end
end
if failed == 0 then printh("ok help done") end
