// The help pages' text: the page list in its fixed order. Each line begins with its kind:
//   =  heading in COLOUR_HEADING, after character 128 and a blank
//   +  further heading line in COLOUR_HEADING (a second form, indented by three blanks)
//   *  group heading in COLOUR_TEXT, after character 128 and a blank
//   #  names of topics and "see also:" lines, COLOUR_NOTE
//   .  explanation or the result of an example, COLOUR_TEXT
//   >  example code, COLOUR_SOURCE
//   !  where the page's drawing is made (prints nothing)
// and an empty line is an empty line in COLOUR_TEXT. Lines fit the console's 128 pixels.
#include "runtime/help.h"

#include "cart/version.h"

namespace {

// The blocks that end the strings, tables and lua pages.
#define HELP_EXTRA_BLOCKS                                                                          \
    "\n"                                                                                           \
    "*string functions\n"                                                                          \
    "\n"                                                                                           \
    "#sub chr ord split tostr tonum\n"                                                             \
    "\n"                                                                                           \
    "*table functions\n"                                                                           \
    "\n"                                                                                           \
    "#add del deli all foreach pairs\n"                                                            \
    "\n"                                                                                           \
    "*extra topics\n"                                                                              \
    "\n"                                                                                           \
    "#tables strings numbers logic\n"

// The eleven empty lines under which the angle diagrams are drawn.
#define HELP_ELEVEN_EMPTY "\n\n\n\n\n\n\n\n\n\n\n"

// Order matters here, because a topic prints the page of every entry that lists it, from the top
// of the array down. Thus sfx prints the audio group and then its own page, and ~= prints logic
// before bxor, whose text refers back to logic. In the text only the first character of a line is
// its kind, so "..png saves" prints ".png saves". An entry with a drawing needs its ! line after
// the empty lines it draws into, or the drawing has no place. A \x escape takes in every hex digit
// that follows, so a glyph must be followed by something else, as in \x8b=0.
const help_page pages[] = {
    // ---- About, groups and the language.
    {"about ruma-7",
     "=ruma-7 " RUMA7_VERSION "\n"
     "\n"
     ".a small console for making and\n"
     ".playing games: a 128x128 screen\n"
     ".of 16 colours, four channels of\n"
     ".sound and eight players' buttons\n"
     "\n"
     ".carts are written in lua with\n"
     ".16.16 fixed-point numbers.\n"
     ".type help for the main topics.\n"
     "\n"},
    {"audio sfx",
     "*audio api functions\n"
     "\n"
     "#music sfx\n"},
    {"input",
     ".use the keyconfig command\n"
     ".to set default button keys.\n"
     "\n"
     "*input api functions\n"
     "\n"
     "#btn btnp\n"},
    {"string strings",
     "=strings\n"
     "\n"
     ".text between quotes: \"hi\" or\n"
     ".'hi'. .. joins two strings and\n"
     ".# gives the length.\n"
     "\n"
     ">s = \"ruma\"..\"-7\"\n"
     ">?#s          -- 6\n"
     ">?sub(s, 5)   -- -7\n" HELP_EXTRA_BLOCKS},
    {"#",
     "=operator: #\n"
     "\n"
     ".the length of a string, or the\n"
     ".number of items of a table's\n"
     ".sequence (keys 1, 2, 3...).\n"
     "\n"
     ">?#\"hello\"     -- 5\n"
     ">?#{7, 8, 9}   -- 3\n"},
    {"table tables",
     "=tables\n"
     "\n"
     ".a table maps keys to values.\n"
     ".items without keys are counted\n"
     ".from 1. t.x is short for t[\"x\"].\n"
     "\n"
     ">t = {10, 20, x=5}\n"
     ">?t[2] + t.x   -- 25\n"
     ">add(t, 30)    -- t[3] is 30\n" HELP_EXTRA_BLOCKS},
    {"lua",
     "=lua\n"
     "\n"
     ".carts are programs in lua 5.2\n"
     ".with 16.16 fixed-point numbers\n"
     ".and some shorthands: += -= *=\n"
     ".and the like, != for ~=, ? for\n"
     ".print and \\ for whole division.\n" HELP_EXTRA_BLOCKS},
    {"function return",
     "=keyword: function\n"
     "+   keyword: return\n"
     "\n"
     ".function defines a function;\n"
     ".return ends it and gives back\n"
     ".its values.\n"
     "\n"
     ">function add2(a, b)\n"
     "> return a + b\n"
     ">end\n"
     ">?add2(3, 4)   -- 7\n"},
    {"while",
     "=keyword: while\n"
     "\n"
     ".repeats a block of code for as\n"
     ".long as a condition is true.\n"
     "\n"
     ">i = 1\n"
     ">while i < 100 do i *= 2 end\n"
     ">?i   -- 128\n"},
    {"do",
     "=keyword: do\n"
     "\n"
     ".starts the block of a while or\n"
     ".for loop, or a block of its own\n"
     ".that ends with end.\n"
     "\n"
     ">do\n"
     "> local a = 1\n"
     ">end\n"
     ">?a   -- nil: a was local\n"},
    {"end",
     "=keyword: end\n"
     "\n"
     ".closes a block: a function, if,\n"
     ".while, for or do.\n"
     "\n"
     ">if x then y = 1 end\n"},
    {"repeat until",
     "=keyword: repeat\n"
     "+   keyword: until\n"
     "\n"
     ".runs a block, then again until\n"
     ".the condition after until is\n"
     ".true. the block runs at least\n"
     ".once.\n"
     "\n"
     ">n = 0\n"
     ">repeat n += 3 until n > 10\n"
     ">?n   -- 12\n"},
    {"if then elseif else",
     "=keyword: if\n"
     "\n"
     ".runs the block after then when\n"
     ".the condition is true; elseif\n"
     ".tests another one, else runs\n"
     ".when none was true.\n"
     "\n"
     ">if x < 0 then print(\"neg\")\n"
     ">elseif x == 0 then print(\"0\")\n"
     ">else print(\"pos\") end\n"},
    {"for in",
     "=keyword: for\n"
     "\n"
     ".counts a variable from a start\n"
     ".to an end value, by an optional\n"
     ".step; for .. in walks what an\n"
     ".iterator gives.\n"
     "\n"
     ">for i = 1, 9, 4 do\n"
     "> print(i)   -- 1 5 9\n"
     ">end\n"},
    {"true false nil boolean",
     "=true, false, nil\n"
     "\n"
     ".true and false are booleans.\n"
     ".nil means no value. nil and\n"
     ".false count as false in tests;\n"
     ".every other value (0 too) is\n"
     ".true.\n"
     "\n"
     ">?not nil        -- true\n"
     ">?0 and \"yes\"    -- yes\n"},
    {"type types",
     "=type(value)\n"
     "\n"
     ".the name of a value's type:\n"
     ".number, string, boolean, table,\n"
     ".function, thread or nil.\n"
     "\n"
     ">?type(3)      -- number\n"
     ">?type(\"3\")    -- string\n"
     ">?type({})     -- table\n"},
    {"local",
     "=keyword: local\n"
     "\n"
     ".declare a variable as local.\n"
     ".this binds the scope of the\n"
     ".variable to the same block\n"
     ".of code it was defined in.\n"
     "\n"
     ">function foo(z)\n"
     ">  local y = z -- local to foo\n"
     ">  y = y + 1\n"
     ">  return y\n"
     ">end\n"
     "\n"
     ">?foo(10) -- 11\n"
     ">?y -- nil! there is no global y.\n"},
    {"< > <= >= == ~= != and or not logic",
     "=logic\n"
     "\n"
     ".== equal, ~= or != not equal,\n"
     ".< > <= >= compare numbers or\n"
     ".strings. and, or and not join\n"
     ".tests; and and or give one of\n"
     ".their values.\n"
     "\n"
     ">?3 != 4          -- true\n"
     ">?nil or \"none\"   -- none\n"
     ">?not (1 < 2)     -- false\n"},
    {"=",
     "=operator: =\n"
     "\n"
     ".assigns values to variables;\n"
     ".several at once from a list.\n"
     "\n"
     ">a, b = 1, 2\n"
     ">a, b = b, a    -- swap\n"
     ">?a..\",\"..b     -- 2,1\n"},
    {"data mem",
     "*memory & data api functions\n"
     "\n"
     "#peek poke memset memcpy\n"
     "#reload cstore scoresub\n"
     "#cartdata dget dset\n"
     "\n"
     "*strings\n"
     "\n"
     "#sub chr ord split tostr tonum\n"
     "\n"
     "*tables\n"
     "\n"
     "#add del deli all foreach pairs\n"},
    {"sfx",
     "=sfx(n, [ch, offset, len])\n"
     "\n"
     ".plays sound effect n (0-63) on\n"
     ".a channel (0-3; -1 any free\n"
     ".one). n -1 stops the channel,\n"
     ".-2 releases its loop.\n"
     "\n"
     ">sfx(3)         -- play sfx 3\n"
     ">sfx(-1, 2)     -- stop ch. 2\n"},
    {"music",
     "=music(n, [fade, mask])\n"
     "\n"
     ".plays the music from pattern n\n"
     ".(0-63); -1 stops it. fade is\n"
     ".in ms; mask keeps channels for\n"
     ".the music (1 bit each).\n"
     "\n"
     ">music(0)           -- play\n"
     ">music(-1, 500)     -- fade out\n"},
    {"btn",
     "=btn([b, [player]])\n"
     "\n"
     ".true while button b (0-5) is\n"
     ".held. without b: a bitfield of\n"
     ".all buttons. buttons: 0 left\n"
     ".1 right 2 up 3 down 4 o 5 x.\n"
     "\n"
     ">if btn(0) then x -= 1 end\n"
     ">if btn(\x8b) then x -= 1 end\n"},
    {"glyphs",
     "=glyphs\n"
     "\n"
     ".characters 128-153 are globals\n"
     ".that hold fill patterns for\n"
     ".fillp and button numbers.\n"
     "\n"
     ">fillp(\x81) circfill(64,64,9,8)\n"
     "\n"
     "*fill patterns\n"
     ">\x80\x81\x82\x84\x85\x86\x87\x88\x89\x8a\x8c\x8d\x8f\x90\x92\x93\n"
     "\n"
     "\n"
     "\n"
     "!\n"
     "*buttons\n"
     ">\x8b=0 \x91=1 \x94=2 \x83=3 \x8e=4 \x97=5\n",
     help_drawing::glyphs, true},
    {"btnp",
     "=btnp([b, [player]])\n"
     "\n"
     ".true when button b was just\n"
     ".pressed, and again after a\n"
     ".delay while it is held.\n"
     "\n"
     ">if btnp(5) then shoot() end\n"},
    {"help man topic topics",
     "*help command\n"
     "\n"
     ".type help [topic] for help\n"
     "\n"
     ".topics are shown in blue.\n"
     "\n"
     ".press ctrl-u in the code editor\n"
     ".for help on whatever is under\n"
     ".the cursor.\n"
     "\n"
     "*main topics\n"
     "\n"
     "#gfx data audio system math lua\n"},
    {"math maths",
     "*math functions and operators\n"
     "\n"
     "#cos sin atan2 sqrt srand rnd\n"
     "#max min mid flr ceil sgn abs\n"
     "#bnot band bor bxor\n"
     "#shl shr lshr rotl rotr\n"
     "\n"
     "*extra math topics\n"
     "\n"
     "#numbers binary hex bitfields\n"},
    {"cos sin",
     "=cos(angle)\n"
     "+   sin(angle)\n"
     "\n"
     ".angles are in turns: 1 is a\n"
     ".whole turn. sin is upside down\n"
     ".to match the screen's y.\n"
     "\n"
     ">?cos(0.5)   -- -1\n" HELP_ELEVEN_EMPTY "!\n",
     help_drawing::cos_sin},

    // ---- Maths, one page each.
    {"atan2",
     "=atan2(dx, dy)\n"
     "\n"
     ".the angle (0-1 in turns) of the\n"
     ".direction dx, dy; y grows down\n"
     ".as on the screen.\n"
     "\n"
     ">?atan2(0, -1)   -- 0.25\n" HELP_ELEVEN_EMPTY "!\n",
     help_drawing::atan2},
    {"sqrt",
     "=sqrt(x)\n"
     "\n"
     ".the square root of x; 0 for a\n"
     ".negative x.\n"
     "\n"
     ">?sqrt(16)   -- 4\n"},
    {"rnd",
     "=rnd([x])\n"
     "\n"
     ".a random number from 0 up to\n"
     ".(not including) x, or 1 when x\n"
     ".is left out. with a table: one\n"
     ".of its items.\n"
     "\n"
     ">?flr(rnd(6)) + 1  -- a die\n"
     ">?rnd({\"a\", \"b\"})  -- a or b\n"},
    {"srand",
     "=srand(x)\n"
     "\n"
     ".seeds the random numbers: the\n"
     ".same seed gives rnd the same\n"
     ".numbers again.\n"
     "\n"
     ">srand(42) a = rnd()\n"
     ">srand(42)\n"
     ">?a == rnd()  -- true\n"},
    {"max min mid",
     "=max(a, b)\n"
     "+   min(a, b)\n"
     "+   mid(a, b, c)\n"
     "\n"
     ".the larger, the smaller, and\n"
     ".the middle of the values.\n"
     "\n"
     ">?max(3, 7)       -- 7\n"
     ">?mid(1, 12, 10)  -- 10\n"},
    {"flr ceil",
     "=flr(x)\n"
     "+   ceil(x)\n"
     "\n"
     ".x rounded down (flr) or up\n"
     ".(ceil) to a whole number.\n"
     "\n"
     ">?flr(-2.5)   -- -3\n"
     ">?ceil(2.1)   -- 3\n"},
    {"sgn",
     "=sgn(x)\n"
     "\n"
     ".-1 for a negative x, else 1.\n"
     "\n"
     ">?sgn(-5)   -- -1\n"
     ">?sgn(0)    -- 1\n"},
    {"abs",
     "=abs(x)\n"
     "\n"
     ".x without its sign.\n"
     "\n"
     ">?abs(-3.5)   -- 3.5\n"},

    // ---- Bit operations, one page each.
    {"bnot ~",
     "=bnot(x)\n"
     "+   ~x\n"
     "\n"
     ".flips every bit of x (all 32\n"
     ".bits of the 16.16 number).\n"
     "\n"
     ">?bnot(1) & 15   -- 14\n"},
    {"band & &=",
     "=band(a, b)\n"
     "+   a & b\n"
     "\n"
     ".bits set in both a and b.\n"
     "\n"
     ">?band(12, 10)   -- 8\n"
     ">?0b1100 & 0b1010 -- 8\n"},
    {"bor | |=",
     "=bor(a, b)\n"
     "+   a | b\n"
     "\n"
     ".bits set in a or in b.\n"
     "\n"
     ">?bor(12, 10)   -- 14\n"
     ">flags |= 4\n"},
    {"bxor ^^ ~=",
     "=bxor(a, b)\n"
     "+   a ^^ b\n"
     "\n"
     ".bits set in just one of a and\n"
     ".b. (~= is not equal: see\n"
     ".logic.)\n"
     "\n"
     ">?bxor(12, 10)   -- 6\n"
     ">x = 5 x ^^= 3   -- x is 6\n"},
    {"shl << <<=",
     "=shl(x, n)\n"
     "+   x << n\n"
     "\n"
     ".moves the bits of x left by n:\n"
     ".x times 2 to the power n.\n"
     "\n"
     ">?shl(3, 2)   -- 12\n"
     ">?1 << 4      -- 16\n"},
    {"shr >> >>=",
     "=shr(x, n)\n"
     "+   x >> n\n"
     "\n"
     ".moves the bits of x right by n,\n"
     ".keeping the sign.\n"
     "\n"
     ">?shr(12, 2)   -- 3\n"
     ">?-8 >> 1      -- -4\n"},
    {"lshr >>> >>>=",
     "=lshr(x, n)\n"
     "+   x >>> n\n"
     "\n"
     ".moves the bits of x right by n,\n"
     ".filling with zeros.\n"
     "\n"
     ">?lshr(12, 2)   -- 3\n"
     ">?-1 >>> 1      -- 32767.5\n"},
    {"rotl <<> <<>=",
     "=rotl(x, n)\n"
     "+   x <<> n\n"
     "\n"
     ".rotates the 32 bits of x left\n"
     ".by n: bits out at the top come\n"
     ".in at the bottom.\n"
     "\n"
     ">?rotl(3, 1)   -- 6\n"},
    {"rotr >>< >><=",
     "=rotr(x, n)\n"
     "+   x >>< n\n"
     "\n"
     ".rotates the 32 bits of x right\n"
     ".by n: bits out at the bottom\n"
     ".come in at the top.\n"
     "\n"
     ">?rotr(1, 1)   -- 0.5\n"},

    // ---- Number topics, one page each.
    {"numbers",
     "=numbers\n"
     "\n"
     ".numbers are 16.16 fixed point:\n"
     ".-32768 to 32767.99998, in steps\n"
     ".of 1/65536. past the ends they\n"
     ".wrap around.\n"
     "\n"
     ">?32767 + 1    -- -32768\n"
     ">?1 / 3        -- 0.3333\n"
     "#see also: hex binary bitfields\n"},
    {"hex hexadecimal",
     "=hexadecimal numbers\n"
     "\n"
     ".0x starts a number in base 16,\n"
     ".with digits 0-9 and a-f; it may\n"
     ".have a fraction.\n"
     "\n"
     ">?0x10       -- 16\n"
     ">?0x0.8      -- 0.5\n"
     ">?tostr(255, 1) -- 0x00ff.0000\n"},
    {"binary",
     "=binary numbers\n"
     "\n"
     ".0b starts a number in base 2.\n"
     "\n"
     ">?0b101      -- 5\n"
     ">?0b0.1      -- 0.5\n"},
    {"bitfield bitfields",
     "=bitfields\n"
     "\n"
     ".one number can hold many on or\n"
     ".off values, one per bit. test a\n"
     ".bit with &, set it with |.\n"
     "\n"
     ">f = 0\n"
     ">f |= 1 << 3       -- set bit 3\n"
     ">?f & 8            -- 8\n"},

    // ---- Operators, one page each.
    {"+ += - -=",
     "=operator: + -\n"
     "\n"
     ".adds and subtracts. a += b is\n"
     ".short for a = a + b.\n"
     "\n"
     ">x = 5 x += 2 x -= 1\n"
     ">?x   -- 6\n"},
    {"* *= / /=",
     "=operator: * /\n"
     "\n"
     ".multiplies and divides. / by\n"
     ".zero gives the largest number\n"
     ".of the sign.\n"
     "\n"
     ">?7 / 2    -- 3.5\n"
     ">x = 3 x *= 4   -- x is 12\n"},
    {"\\ \\=",
     "=operator: \\\n"
     "\n"
     ".divides and rounds down to a\n"
     ".whole number: a \\ b is\n"
     ".flr(a / b).\n"
     "\n"
     ">?7 \\ 2    -- 3\n"
     ">?-7 \\ 2   -- -4\n"},
    {"% %=",
     "=operator: %\n"
     "\n"
     ".the remainder of a division,\n"
     ".with the sign of the divisor.\n"
     "\n"
     ">?7 % 3     -- 1\n"
     ">?-1 % 8    -- 7\n"},
    {"^ ^=",
     "=operator: ^\n"
     "\n"
     ".raises a number to a power.\n"
     "\n"
     ">?2 ^ 10    -- 1024\n"
     ">?9 ^ 0.5   -- 3\n"},
    {".. ..=",
     "=operator: ..\n"
     "\n"
     ".joins two strings; numbers are\n"
     ".turned into text first.\n"
     "\n"
     ">?\"score: \"..10   -- score: 10\n"
     ">s = \"a\" s ..= \"b\"  -- ab\n"},
    {"...",
     "=operator: ...\n"
     "\n"
     ".in a function's parameters: any\n"
     ".number of further arguments.\n"
     ".in its body: those arguments.\n"
     "\n"
     ">function sum(...)\n"
     "> local s = 0\n"
     "> for v in all({...}) do\n"
     ">  s += v\n"
     "> end\n"
     "> return s\n"
     ">end\n"
     ">?sum(1, 2, 3)   -- 6\n"},
    {"select unpack pack",
     "=select(i, ...)\n"
     "+   unpack(t, [i, j])\n"
     "+   pack(...)\n"
     "\n"
     ".select gives the arguments from\n"
     ".the i-th on (\"#\": their count);\n"
     ".unpack gives a table's items as\n"
     ".values; pack makes a table of\n"
     ".its arguments, with n.\n"
     "\n"
     ">?select(\"#\", 5, 6)  -- 2\n"
     ">a, b = unpack({1, 2})\n"
     ">?pack(7, 8).n      -- 2\n"},
    {"system",
     "*system api functions\n"
     "\n"
     "#run stop reset yield time\n"
     "#menuitem stat serial extcmd\n"
     "#cocreate coresume costatus\n"
     "\n"
     "*system commands\n"
     "\n"
     "#load save import export info\n"
     "#resume folder shutdown reboot\n"
     "#delvio backup login logout\n"
     "\n"
     "*callbacks\n"
     "\n"
     "#_init _draw _update _update60\n"
     "\n"
     "*input\n"
     "\n"
     "#btn btnp\n"},

    // ---- Callbacks, one page each.
    {"_init",
     "=_init()\n"
     "\n"
     ".your function, called once when\n"
     ".the cart starts, before the\n"
     ".first update.\n"
     "\n"
     ">function _init()\n"
     "> x, y = 64, 64\n"
     ">end\n"},
    {"_draw",
     "=_draw()\n"
     "\n"
     ".your function, called once a\n"
     ".frame to draw the screen; the\n"
     ".frame is shown after it.\n"
     "\n"
     ">function _draw()\n"
     "> cls() circfill(x, y, 4, 8)\n"
     ">end\n"},
    {"_update _update60",
     "=_update()\n"
     "+   _update60()\n"
     "\n"
     ".your function, called before\n"
     "._draw 30 times a second; define\n"
     "._update60 instead for 60.\n"
     "\n"
     ">function _update()\n"
     "> if btn(1) then x += 1 end\n"
     ">end\n"},
    {"gfx",
     "*gfx api functions\n"
     "\n"
     "#camera clip cls color pal palt\n"
     "#fillp flip line rect rectfill\n"
     "#rrect rrectfill oval ovalfill\n"
     "#circ circfill pget pset\n"
     "#print printh cursor\n"
     "#map mget mset fget fset tline\n"
     "#spr sspr sget sset\n"},

    // ---- Graphics, one page each.
    {"flip",
     "=flip()\n"
     "\n"
     ".shows what was drawn and waits\n"
     ".for the next frame. for loops\n"
     ".of your own without _draw.\n"
     "\n"
     ">while true do\n"
     "> cls(1) flip()\n"
     ">end\n"},
    {"camera",
     "=camera([x, y])\n"
     "\n"
     ".moves what is drawn by -x, -y:\n"
     ".the screen shows from (x, y).\n"
     ".no arguments: back to 0, 0.\n"
     "\n"
     ">camera(10, 0)\n"
     ">pset(10, 5, 7)  -- at 0, 5\n"},
    {"clip",
     "=clip([x, y, w, h, [prev]])\n"
     "\n"
     ".drawing only inside the w by h\n"
     ".box at x, y; with prev true,\n"
     ".also inside the last clip.\n"
     ".clip() draws on the whole\n"
     ".screen.\n"
     "\n"
     ">clip(0, 0, 64, 128)\n"
     ">cls(8)  -- the left half only\n"},
    {"cls",
     "=cls([col])\n"
     "\n"
     ".clears the screen to a colour\n"
     ".(0 when left out) and sets the\n"
     ".cursor to 0, 0.\n"
     "\n"
     ">cls(1)\n"},
    {"color",
     "=color([col])\n"
     "\n"
     ".sets the pen colour used when a\n"
     ".drawing call leaves its colour\n"
     ".out; without col: 6.\n"
     "\n"
     ">color(8) circ(64, 64, 10)\n"},
    {"pal palette",
     "=pal(c0, c1, [p])\n"
     "+   pal()\n"
     "\n"
     ".colour c0 becomes c1: p 0 when\n"
     ".drawing, 1 on the whole shown\n"
     ".screen. pal() resets all.\n"
     "\n"
     ">pal(8, 12)  -- red draws blue\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "!\n",
     help_drawing::pal},
    {"palt",
     "=palt([c, t])\n"
     "\n"
     ".sets whether colour c is left\n"
     ".out (t true) when sprites are\n"
     ".drawn. palt() makes only 0\n"
     ".transparent.\n"
     "\n"
     ">palt(0, false) palt(14, true)\n"
     ">spr(1, 10, 10)\n"},
    {"fillp",
     "=fillp([p])\n"
     "\n"
     ".sets a 4x4 fill pattern for the\n"
     ".shapes: set bits of p take the\n"
     ".high colour nibble, the others\n"
     ".the low one. fillp() ends it.\n"
     "\n"
     ">fillp(0x8421)\n"
     ">rectfill(4, 4, 60, 12, 0x78)\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "!\n",
     help_drawing::fillp},
    {"line",
     "=line(x0, y0, [x1, y1, [col]])\n"
     "\n"
     ".draws a line. with two points\n"
     ".left out it goes on from where\n"
     ".the last line ended.\n"
     "\n"
     ">line(0, 0, 127, 127, 8)\n"
     ">line(0, 127)  -- and on\n"},
    {"rect rectfill",
     "=rect(x0, y0, x1, y1, [col])\n"
     "+   rectfill(...)\n"
     "\n"
     ".draws a box from corner to\n"
     ".corner: an outline, or filled.\n"
     "\n"
     ">rectfill(10, 10, 40, 20, 12)\n"
     ">rect(10, 10, 40, 20, 7)\n"},
    {"rrect rrectfill",
     "=rrect(x, y, w, h, [r, col])\n"
     "+   rrectfill(...)\n"
     "\n"
     ".a box of w by h at x, y with\n"
     ".corners rounded by radius r.\n"
     "\n"
     ">rrectfill(8, 8, 50, 20, 4, 9)\n"},
    {"oval ovalfill",
     "=oval(x0, y0, x1, y1, [col])\n"
     "+   ovalfill(...)\n"
     "\n"
     ".draws the ellipse that fits the\n"
     ".box from corner to corner.\n"
     "\n"
     ">ovalfill(20, 40, 100, 80, 11)\n"},
    {"circ circfill",
     "=circ    (x, y, r, [col])\n"
     "+   circfill(x, y, r, [col])\n"
     "\n"
     ".draw a circle at (x,y) with a\n"
     ".radius of r. when a negative\n"
     ".radius is given, nothing is\n"
     ".drawn.\n"},
    {"map",
     "=map(cx, cy, sx, sy, w, h,\n"
     "+   [layers])\n"
     "\n"
     ".draws w by h map cells from\n"
     ".cell cx, cy at screen sx, sy.\n"
     ".with layers: only sprites with\n"
     ".those flags set.\n"
     "\n"
     ">map(0, 0, 0, 0, 16, 16)\n"},
    {"mget mset",
     "=mget(x, y)\n"
     "+   mset(x, y, n)\n"
     "\n"
     ".reads or writes the sprite\n"
     ".number in map cell x, y.\n"
     "\n"
     ">mset(3, 4, 17)\n"
     ">?mget(3, 4)   -- 17\n"},
    {"fget fset",
     "=fget(n, [f])\n"
     "+   fset(n, [f], v)\n"
     "\n"
     ".reads or sets the 8 flags of\n"
     ".sprite n: flag f (0-7) as true\n"
     ".or false, or all as a number.\n"
     "\n"
     ">fset(5, 0, true)\n"
     ">?fget(5, 0)   -- true\n"},
    {"tline",
     "=tline(x0, y0, x1, y1, mx, my,\n"
     "+   [mdx, mdy, layers])\n"
     "\n"
     ".a line whose pixels come from\n"
     ".the map at mx, my, stepping\n"
     ".mdx, mdy (in cells) a pixel.\n"
     "\n"
     ">tline(0, 64, 127, 64, 0, 0)\n"},
    {"spr",
     "=spr(n, x, y, [w, h, fx, fy])\n"
     "\n"
     ".draws sprite n at x, y; w and h\n"
     ".in sprites (1 by default); fx,\n"
     ".fy true to flip.\n"
     "\n"
     ">spr(1, 60, 60)\n"
     ">spr(2, 20, 20, 2, 2, true)\n"},
    {"sspr",
     "=sspr(sx, sy, sw, sh, dx, dy,\n"
     "+   [dw, dh, fx, fy])\n"
     "\n"
     ".copies a box of the sprite\n"
     ".sheet to the screen, stretched\n"
     ".to dw by dh.\n"
     "\n"
     ">sspr(0, 0, 8, 8, 0, 0, 32, 32)\n"},
    {"sget sset",
     "=sget(x, y)\n"
     "+   sset(x, y, [col])\n"
     "\n"
     ".reads or sets a pixel of the\n"
     ".sprite sheet.\n"
     "\n"
     ">sset(0, 0, 8)\n"
     ">?sget(0, 0)   -- 8\n"},
    {"pget pset",
     "=pget(x, y)\n"
     "+   pset(x, y, [col])\n"
     "\n"
     ".reads or sets a pixel of the\n"
     ".screen.\n"
     "\n"
     ">pset(64, 64, 10)\n"
     ">?pget(64, 64)   -- 10\n"},
    {"print ?",
     "=print(text, [x, y], [col])\n"
     "+   ?text\n"
     "\n"
     ".prints text at x, y, or at the\n"
     ".cursor, which then moves to the\n"
     ".next line. ? at the start of a\n"
     ".line is short for print.\n"
     "\n"
     ">print(\"hello\", 40, 60, 7)\n"
     ">?\"score: \"..score\n"},
    {"printh",
     "=printh(text, [file, over,\n"
     "+   desktop])\n"
     "\n"
     ".writes text to the terminal, or\n"
     ".adds it to a log file; over\n"
     ".true starts the file anew.\n"
     "\n"
     ">printh(\"x is \"..x)\n"
     ">printh(\"hi\", \"log.txt\")\n"},
    {"cursor",
     "=cursor([x, y, [col]])\n"
     "\n"
     ".sets where print writes next\n"
     ".and, with col, the pen colour.\n"
     "\n"
     ">cursor(0, 60, 8)\n"
     ">print(\"here\")\n"},

    // ---- Memory, one page each.
    {"peek peek2 peek4 @ $",
     "=peek(addr, [n])\n"
     "+   peek2(addr) peek4(addr)\n"
     "\n"
     ".reads a byte (n bytes: n values)\n"
     ".of console memory; peek2 reads\n"
     ".16 bits, peek4 a whole number.\n"
     ".@a %a $a are short forms.\n"
     "\n"
     ">?peek(0x5f25)   -- pen colour\n"
     ">?@0x6000        -- same as peek\n"},
    {"poke poke2 poke4",
     "=poke(addr, [v, ...])\n"
     "+   poke2(addr, v) poke4(addr, v)\n"
     "\n"
     ".writes bytes (poke), 16 bits or\n"
     ".a whole number to console\n"
     ".memory.\n"
     "\n"
     ">poke(0x6000, 0x88)\n"
     ">poke4(0x8000, 1.5)\n"},
    {"memset",
     "=memset(dest, value, len)\n"
     "\n"
     ".sets len bytes of memory from\n"
     ".dest to value.\n"
     "\n"
     ">memset(0x6000, 0x11, 0x2000)\n"},
    {"memcpy",
     "=memcpy(dest, src, len)\n"
     "\n"
     ".copies len bytes of console\n"
     ".memory from src to dest.\n"
     "\n"
     ">memcpy(0x8000, 0x6000, 0x2000)\n"},
    {"reload",
     "=reload([dest, src, len, f])\n"
     "\n"
     ".copies len bytes from the cart\n"
     ".(or cart file f) at src back to\n"
     ".memory at dest; no arguments:\n"
     ".all the cart's data.\n"
     "\n"
     ">reload(0x2000, 0x2000, 0x1000)\n"},
    {"cstore",
     "=cstore([dest, src, len, f])\n"
     "\n"
     ".copies len bytes of memory at\n"
     ".src to the cart's data at dest;\n"
     ".with f, to that cart file.\n"
     "\n"
     ">cstore(0, 0, 0x2000)\n"},
    {"scoresub",
     "=scoresub(...)\n"
     "\n"
     ".would send a high score; this\n"
     ".player has no score board and\n"
     ".gives nil and 0.\n"
     "\n"
     ">scoresub(\"me\", 100)\n"},
    {"cartdata",
     "=cartdata(id)\n"
     "\n"
     ".opens 64 numbers kept between\n"
     ".runs under the name id; true\n"
     ".when they were opened.\n"
     "\n"
     ">cartdata(\"me_mygame\")\n"},
    {"dget dset",
     "=dget(i)\n"
     "+   dset(i, v)\n"
     "\n"
     ".reads or writes number i (0-63)\n"
     ".of the cart data that cartdata\n"
     ".opened.\n"
     "\n"
     ">dset(0, 120)\n"
     ">?dget(0)   -- 120\n"},

    // ---- Strings and tables, one page each.
    {"sub",
     "=sub(s, i, [j])\n"
     "\n"
     ".the characters of s from i to j\n"
     ".(the end without j). negative\n"
     ".positions count from the end.\n"
     "\n"
     ">?sub(\"console\", 4, 6)  -- sol\n"
     ">?sub(\"console\", -3)    -- ole\n"},
    {"chr",
     "=chr(n, ...)\n"
     "\n"
     ".a string of the characters with\n"
     ".the codes given.\n"
     "\n"
     ">?chr(104, 105)   -- hi\n"},
    {"ord",
     "=ord(s, [i, [n]])\n"
     "\n"
     ".the code of character i of s\n"
     ".(1 by default); n codes from i.\n"
     "\n"
     ">?ord(\"a\")        -- 97\n"
     ">a, b = ord(\"abc\", 2, 2) -- 98 99\n"},
    {"split",
     "=split(s, [sep, [conv]])\n"
     "\n"
     ".cuts s at each sep (\",\" by\n"
     ".default; a number: every n\n"
     ".characters) into a table. conv\n"
     ".false keeps numbers as text.\n"
     "\n"
     ">t = split(\"1,2,a\")\n"
     ">?t[2] + 1    -- 3\n"},
    {"tostr",
     "=tostr(v, [flags])\n"
     "\n"
     ".v as a string. flags 1: number\n"
     ".in hex, 2: its raw 32 bits as a\n"
     ".whole number.\n"
     "\n"
     ">?tostr(12)..\"!\"   -- 12!\n"
     ">?tostr(1, 1)      -- 0x0001.0000\n"},
    {"tonum",
     "=tonum(v, [flags])\n"
     "\n"
     ".the number a string stands for,\n"
     ".or nothing. flags 1: read hex\n"
     ".digits, 4: 0 when it fails.\n"
     "\n"
     ">?tonum(\"12\") + 1   -- 13\n"
     ">?tonum(\"ff\", 1)    -- 255\n"},
    {"add",
     "=add(t, v, [i])\n"
     "\n"
     ".puts v at the end of t, or at\n"
     ".position i moving the rest up.\n"
     ".gives v.\n"
     "\n"
     ">t = {} add(t, 5) add(t, 3, 1)\n"
     ">?t[1]..t[2]   -- 35\n"},
    {"del",
     "=del(t, v)\n"
     "\n"
     ".removes the first item equal to\n"
     ".v from t, moving the rest down.\n"
     ".gives the item, or nothing.\n"
     "\n"
     ">t = {1, 2, 3} del(t, 2)\n"
     ">?#t   -- 2\n"},
    {"deli",
     "=deli(t, [i])\n"
     "\n"
     ".removes the item at position i\n"
     ".(the last one without i) and\n"
     ".gives it.\n"
     "\n"
     ">t = {7, 8, 9}\n"
     ">?deli(t, 1)   -- 7\n"},
    {"all",
     "=all(t)\n"
     "\n"
     ".for loops: each item of t's\n"
     ".sequence in order.\n"
     "\n"
     ">for v in all({4, 5}) do\n"
     "> ?v\n"
     ">end\n"},
    {"foreach",
     "=foreach(t, f)\n"
     "\n"
     ".calls f with each item of t's\n"
     ".sequence in order.\n"
     "\n"
     ">foreach({1, 2}, print)\n"},
    {"pairs",
     "=pairs(t)\n"
     "\n"
     ".for loops: every key and value\n"
     ".of t, in no fixed order.\n"
     "\n"
     ">for k, v in pairs({x=1}) do\n"
     "> ?k..\"=\"..v   -- x=1\n"
     ">end\n"},

    // ---- Program control, one page each.
    {"run",
     "=run([param])\n"
     "\n"
     ".starts the cart again from the\n"
     ".beginning; stat(6) reads param.\n"
     "\n"
     ">if btnp(4) then run() end\n"},
    {"stop",
     "=stop([message])\n"
     "\n"
     ".stops the program, printing the\n"
     ".message.\n"
     "\n"
     ">if lives == 0 then\n"
     "> stop(\"game over\")\n"
     ">end\n"},
    {"resume",
     "=> resume\n"
     "\n"
     ".goes on with a program that was\n"
     ".stopped, where it stopped.\n"
     "\n"
     ">resume\n"},
    {"reset",
     "=reset()\n"
     "\n"
     ".sets the draw state back to its\n"
     ".start: palettes, clip, camera,\n"
     ".pen and fill pattern. the\n"
     ".cursor stays.\n"
     "\n"
     ">pal(7, 8) reset()  -- 7 again\n"},
    {"yield",
     "=yield([...])\n"
     "\n"
     ".inside a coroutine: pauses it\n"
     ".and gives values to coresume.\n"
     "\n"
     ">c = cocreate(function()\n"
     "> yield(1) yield(2) end)\n"
     ">?select(2, coresume(c))  -- 1\n"},
    {"cocreate coresume coroutine coroutines",
     "=cocreate(f)\n"
     "+   coresume(c, [...])\n"
     "\n"
     ".cocreate makes a coroutine that\n"
     ".runs f; coresume runs it until\n"
     ".it yields or ends. it gives\n"
     ".true and values, or false and\n"
     ".an error.\n"
     "\n"
     ">c = cocreate(function()\n"
     "> print(\"a\") yield() print(\"b\")\n"
     ">end)\n"
     ">coresume(c) coresume(c) -- a b\n"},
    {"costatus",
     "=costatus(c)\n"
     "\n"
     ".the state of coroutine c:\n"
     ".suspended, running or dead.\n"
     "\n"
     ">c = cocreate(function() end)\n"
     ">coresume(c)\n"
     ">?costatus(c)   -- dead\n"},
    {"time t",
     "=time()\n"
     "+   t()\n"
     "\n"
     ".seconds since the cart started,\n"
     ".counted in frames.\n"
     "\n"
     ">x = 64 + cos(t() / 4) * 30\n"},
    {"menuitem",
     "=menuitem(i, [label, f])\n"
     "\n"
     ".adds item i (1-5) to the pause\n"
     ".menu; choosing it calls f. no\n"
     ".label removes the item.\n"
     "\n"
     ">menuitem(1, \"restart\", run)\n"},
    {"stat",
     "=stat(n)\n"
     "\n"
     ".reads a value of the system:\n"
     ".0 memory in use, 1 cpu used in\n"
     ".the frame, 7 frame rate, ...\n"
     "\n"
     ">?stat(7)   -- 30\n"},
    {"serial",
     "=serial(channel, addr, len)\n"
     "\n"
     ".moves len bytes between memory\n"
     ".at addr and a serial channel;\n"
     ".this player has only the\n"
     ".channels of dropped files.\n"
     "\n"
     ">serial(0x800, 0x4300, 256)\n"},
    {"extcmd",
     "=extcmd(command, ...)\n"
     "\n"
     ".asks the player for something:\n"
     ".\"screen\" a screenshot, \"reset\",\n"
     ".\"pause\", \"shutdown\", ...\n"
     "\n"
     ">extcmd(\"screen\")\n"},

    // ---- Shell commands, one page each.
    {"load",
     "=> load filename\n"
     "+   load(name, [label, param])\n"
     "\n"
     ".loads a cart. this player loads\n"
     ".the carts of its data.pod.\n"
     "\n"
     ">load(\"jump\")\n"},
    {"save",
     "=> save filename\n"
     "\n"
     ".saves the cart under a name;\n"
     "..png saves a picture cart.\n"
     "\n"
     ">save mygame\n"},
    {"import",
     "=> import filename\n"
     "\n"
     ".would read a picture or sounds\n"
     ".into the cart; this player does\n"
     ".nothing.\n"
     "\n"
     ">import sheet.png\n"},
    {"export",
     "=> export filename\n"
     "\n"
     ".would write the cart's sheet or\n"
     ".sounds to a file; this player\n"
     ".does nothing. ruma7 -export\n"
     ".writes the sounds as wav files.\n"
     "\n"
     ">export sheet.png\n"},
    {"info",
     "=> info\n"
     "\n"
     ".shows the cart's size: tokens,\n"
     ".characters and compressed bytes\n"
     ".against their limits.\n"
     "\n"
     ">info\n"},
    {"folder",
     "=> folder [location]\n"
     "\n"
     ".opens the cart folder, or\n"
     ".backups, config, bbs or desktop,\n"
     ".in the host's file browser.\n"
     "\n"
     ">folder desktop\n"},
    {"shutdown",
     "=> shutdown\n"
     "\n"
     ".quits the player.\n"
     "\n"
     ">shutdown\n"},
    {"ls dir",
     "=> ls [path]\n"
     "+   dir [path]\n"
     "\n"
     ".lists the folders and carts of\n"
     ".the current folder or path;\n"
     ".ending with * lists all files.\n"
     "\n"
     ">ls games\n"},
    {"reboot",
     "=> reboot\n"
     "\n"
     ".starts the console afresh, from\n"
     ".the boot.\n"
     "\n"
     ">reboot\n"},
    {"delvio s",
     "=> delvio\n"
     "+   s\n"
     "\n"
     ".the online cart browser. it is\n"
     ".not available in this player.\n"
     "\n"
     ">delvio\n"},

    // ---- Further registered functions, one page each.
    {"count",
     "=count(t, [v])\n"
     "\n"
     ".the length of t's sequence, or\n"
     ".how many of its items equal v.\n"
     "\n"
     ">?count({1, 2, 1}, 1)   -- 2\n"},
    {"cd",
     "=> cd dirname\n"
     "\n"
     ".changes the current folder;\n"
     ".cd .. goes up one.\n"
     "\n"
     ">cd games\n"},
    {"mkdir",
     "=> mkdir dirname\n"
     "\n"
     ".makes a folder in the current\n"
     ".folder.\n"
     "\n"
     ">mkdir games\n"},
    {"backup",
     "=> backup\n"
     "\n"
     ".saves a dated copy of the cart\n"
     ".in the backup folder.\n"
     "\n"
     ">backup\n"},
    {"install_demos install_games",
     "=> install_demos\n"
     "+   install_games\n"
     "\n"
     ".copies the demo carts or the\n"
     ".preloaded games into folders\n"
     ".of the cart folder; false when\n"
     ".a file could not be written.\n"
     "\n"
     ">install_demos\n"},
    {"keyconfig",
     "=> keyconfig\n"
     "\n"
     ".chooses the keys of the\n"
     ".players' buttons.\n"
     "\n"
     ">keyconfig\n"},
    {"mapdraw",
     "=mapdraw(cx, cy, sx, sy, w, h,\n"
     "+   [layers])\n"
     "\n"
     ".an older name of map.\n"
     "\n"
     ">mapdraw(0, 0, 0, 0, 16, 16)\n"},
    {"exit",
     "=> exit\n"
     "\n"
     ".another name of shutdown: quits\n"
     ".the player.\n"
     "\n"
     ">exit\n"},
    {"set_draw_slice",
     "=set_draw_slice(...)\n"
     "\n"
     ".kept for older carts; it does\n"
     ".nothing.\n"
     "\n"
     ">set_draw_slice(0)\n"},
    {"next inext",
     "=next(t, [key])\n"
     "+   inext(t, [i])\n"
     "\n"
     ".the key and value after key in\n"
     ".t (the first without key);\n"
     ".inext steps through 1, 2, 3.\n"
     "\n"
     ">?next({}) == nil   -- true\n"
     ">i, v = inext({5, 6}, 1) -- 2 6\n"},
    {"setmetatable getmetatable",
     "=setmetatable(t, m)\n"
     "+   getmetatable(t)\n"
     "\n"
     ".sets or gets the metatable of\n"
     ".t: m's fields such as __index\n"
     ".and __add change how t acts.\n"
     "\n"
     ">v = setmetatable({},\n"
     "> {__index = {hp = 3}})\n"
     ">?v.hp   -- 3\n"},
    {"rawequal rawlen rawget rawset",
     "=rawget(t, k) rawset(t, k, v)\n"
     "+   rawequal(a, b) rawlen(t)\n"
     "\n"
     ".the same as t[k], t[k] = v,\n"
     ".a == b and #t, but without the\n"
     ".metatable's functions.\n"
     "\n"
     ">?rawlen({1, 2})   -- 2\n"},
    {"assert",
     "=assert(v, [message])\n"
     "\n"
     ".stops with an error (message,\n"
     ".or \"assertion failed!\") when v\n"
     ".is false or nil; else gives v.\n"
     "\n"
     ">assert(x >= 0, \"x < 0\")\n"},
    {"trace",
     "=trace([message])\n"
     "\n"
     ".text naming the calls that led\n"
     ".to this point, after message.\n"
     "\n"
     ">printh(trace(\"here\"))\n"},
    {"holdframe",
     "=holdframe()\n"
     "\n"
     ".keeps showing the last frame\n"
     ".until the next flip.\n"
     "\n"
     ">holdframe() cls() flip()\n"},
    {"tostring",
     "=tostring(v)\n"
     "\n"
     ".v as a string, as lua writes\n"
     ".it; tostr is the console's.\n"
     "\n"
     ">?tostring(true)   -- true\n"},

    // ---- Last: login and logout.
    {"login logout",
     "=> login\n"
     "+   logout\n"
     "\n"
     ".would sign in to the online\n"
     ".cart library; this player has\n"
     ".none and says so.\n"
     "\n"
     ">login\n"},
};

} // namespace

// The array has internal linkage, so other source files reach the pages through this function. The
// span takes its length from the array type: a new entry is counted without a number to update,
// and the order of the entries is the order a caller walks. It copies nothing and owns nothing.
// The array and the string literals it points to last as long as the program, so a caller may keep
// the span or a pointer to a page and must not free either. The entries are built from constants,
// so they are ready even for code that runs before main.
std::span<const help_page> help_pages() { return pages; }
