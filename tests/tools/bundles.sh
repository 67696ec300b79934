#!/usr/bin/env bash
# The bundles of a resource file end to end: mkdatapod --bundles writes the demo, library and
# template bundles; the player's install_demos and install_games copy the carts out of them (and
# find nothing in the shipped data.pod), and say each file they cannot write and return false;
# rkexport exports a cart and two more into the four platform folders and zip archives, which
# zipinfo lists with their modes and unzip -t accepts; the Linux folder's data.pod holds the carts
# and its player runs a cart; what the data pod does not hold as a cart's file held it is said for
# every cart; the Windows stand-in carries the icon of the Linux folder's PNG;
# names that would leave the root folder do not. A resource file without player programs (the
# shipped one) still gets "empty" files but fails, naming each program; links planted where the
# export writes a folder or file make it fail (each named with its reason) and nothing reaches
# their targets; read-only files it would replace are kept and named with theirs; folders nested
# deeper than 32 are left out of the archive, named; temporaries an interrupted export left are
# gone after the next.
#
#   bundles.sh MKDATAPOD PODLS RKEXPORT RUMA7 CARTCONV ASSETS_DIR SHIPPED_DATA_POD
set -u
mkdatapod=$1 podls=$2 rkexport=$3 ruma7=$4 cartconv=$5 assets=$6 shipped=$7
work=$(mktemp -d)
# A folder that a user other than root may enter, for the export run as that user.
shared=$(mktemp -d)
trap 'rm -rf "$work" "$shared"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "FAIL: $*"; failed=1; }
sanitizer() { grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$1" && fail "$2: sanitizer report"; }

# ---- The bundles ---------------------------------------------------------------------------
mkdir -p "$work/demos" "$work/games" "$work/players"
cp "$assets"/carts/*.rk "$work/demos/"
"$cartconv" "$assets/carts/game.rk" "$work/games/jump-3.rk.png" >/dev/null || fail "cartconv jump-3"
"$cartconv" "$assets/carts/menu.rk" "$work/games/12345.rk.png" >/dev/null || fail "cartconv 12345"
cp "$ruma7" "$work/players/ruma7"
mkdir -p "$work/players/raspi" "$work/tiny/raspi"
for p in ruma7 ruma7_dyn ruma7_64; do
    echo "raspi stand-in $p" >"$work/players/raspi/$p"
    echo "raspi stand-in $p" >"$work/tiny/raspi/$p"
done
echo "linux stand-in" >"$work/tiny/ruma7"
"$mkdatapod" "$assets" "$work/bundles.pod" --bundles --demos "$work/demos" --games "$work/games" \
    --players "$work/players" || fail "mkdatapod --bundles"
"$podls" "$work/bundles.pod" >"$work/podls" 2>&1 || fail "podls bundles.pod"
for name in boot.rk game.rk menu.rk games.txt jump-3.rk.png 12345.rk.png ruma7 ruma7.exe SDL2.dll; do
    grep -q " $name " "$work/podls" || grep -q " $name\$" "$work/podls" || fail "bundles.pod lists no $name"
done
# The same without the players: the installers and the short exports read this smaller file.
"$mkdatapod" "$assets" "$work/small.pod" --bundles --demos "$work/demos" --games "$work/games" || fail "mkdatapod small"
# Every program as a small stand-in: the exports that only look at folders read this one.
"$mkdatapod" "$assets" "$work/tiny.pod" --bundles --players "$work/tiny" || fail "mkdatapod tiny"
"$mkdatapod" "$assets" "$work/x.pod" --bundles --demos "$assets" 2>/dev/null && fail "a demo folder without carts"
"$mkdatapod" "$assets" "$work/x.pod" --demos "$work/demos" 2>/dev/null && fail "--demos without --bundles"

# ---- The installers ------------------------------------------------------------------------
mkdir -p "$work/play" "$work/root" "$work/home"
cp "$ruma7" "$work/play/ruma7"
cp "$work/small.pod" "$work/play/data.pod"
cat >"$work/install.lua" <<'LUA'
printh("demos " .. tostr(install_demos()))
printh("demos " .. tostr(install_demos()))
printh("games " .. tostr(install_games()))
printh("installed")
LUA
run_install() { # PLAYER HOME ROOT
    timeout -k 5 120 ${RUMA7_EMULATOR:-} "$1" -x "$work/install.lua" -home "$2" -root_path "$3" >"$work/out" 2>&1
    status=$?
    sanitizer "$work/out" "install"
}
run_install "$work/play/ruma7" "$work/home" "$work/root"
[ "$status" = 0 ] || fail "install: status $status"
grep -qx installed "$work/out" || fail "install: the cart did not end"
[ "$(grep -cxE '(demos|games) true' "$work/out")" = 3 ] || fail "install: the calls did not return true"
for f in "$work"/demos/*.rk; do
    cmp -s "$f" "$work/root/demos/$(basename "$f")" || fail "demos/$(basename "$f") is not the bundle's"
done
[ "$(ls "$work/root/demos" | wc -l)" = "$(ls "$work/demos" | wc -l)" ] || fail "demos/ holds other files"
cmp -s "$work/games/jump-3.rk.png" "$work/home/bbs/carts/jump-3.rk.png" || fail "library cache: jump-3"
cmp -s "$work/games/12345.rk.png" "$work/home/bbs/1/12345.rk.png" || fail "library cache: 12345"
cmp -s "$work/games/jump-3.rk.png" "$work/root/games/jump-3.rk.png" || fail "games/jump-3.rk.png"
cmp -s "$work/games/12345.rk.png" "$work/root/games/12345.rk.png" || fail "games/12345.rk.png"
# The shipped resource file holds carts where the bundles would be: nothing is installed.
mkdir -p "$work/home2" "$work/root2"
run_install "$ruma7" "$work/home2" "$work/root2"
[ "$status" = 0 ] || fail "install with the shipped data.pod: status $status"
[ "$(grep -cxE '(demos|games) true' "$work/out")" = 3 ] || fail "install with the shipped data.pod: not true"
[ -z "$(ls "$work/root2")" ] || fail "the shipped data.pod installed: $(ls "$work/root2")"
[ -z "$(find "$work/home2/bbs" -type f)" ] || fail "the shipped data.pod filled the library cache"

# Files the installers cannot write: a FIFO at a demo's name and a read-only file at a game's name
# in games/ (root may write any file, so as root the player runs as the user nobody, 65534, in
# folders it owns). Each is said on standard error with its path and reason, once (the demos'
# FIFO fails twice the same way), and left as it was; every other file is written; the calls
# return false, and the player ends with status 0.
chmod 755 "$shared"
as_user() { "$@"; }
if [ "$(id -u)" = 0 ]; then
    as_user() { setpriv --reuid 65534 --regid 65534 --clear-groups "$@"; }
fi
fails=$shared/install
mkdir -p "$fails/play" "$fails/home" "$fails/root/demos" "$fails/root/games"
cp "$ruma7" "$fails/play/ruma7"
cp "$work/small.pod" "$fails/play/data.pod"
cp "$work/install.lua" "$fails/"
mkfifo "$fails/root/demos/boot.rk"
echo "the user's" >"$fails/root/games/jump-3.rk.png"
chmod 444 "$fails/root/games/jump-3.rk.png"
[ "$(id -u)" = 0 ] && chown -R 65534:65534 "$fails"
as_user timeout -k 5 120 ${RUMA7_EMULATOR:-} "$fails/play/ruma7" -x "$fails/install.lua" -home "$fails/home" \
    -root_path "$fails/root" >"$work/out" 2>"$work/err"
status=$?
sanitizer "$work/err" "install into files it cannot write"
[ "$status" = 0 ] || fail "install into files it cannot write: status $status"
[ "$(grep -cxE '(demos|games) false' "$work/out")" = 3 ] ||
    fail "install into files it cannot write: the calls did not return false ($(tr '\n' ' ' <"$work/out"))"
grep -qx installed "$work/out" || fail "install into files it cannot write: the cart did not end"
said="install_demos: could not write $fails/root/demos/boot.rk (No such device or address)"
[ "$(grep -cxF "$said" "$work/err")" = 1 ] ||
    fail "demos/boot.rk, a FIFO, failing the same way twice: not said on standard error once ($(head -c 300 "$work/err"))"
grep -qxF "install_games: could not write $fails/root/games/jump-3.rk.png (Permission denied)" "$work/err" ||
    fail "games/jump-3.rk.png, read-only: not said on standard error ($(head -c 300 "$work/err"))"
[ "$(wc -l <"$work/err")" = 2 ] || fail "install into files it cannot write: other lines on standard error"
[ -p "$fails/root/demos/boot.rk" ] || fail "demos/boot.rk is no longer a FIFO"
kept=$fails/root/games/jump-3.rk.png
[ "$(cat "$kept")" = "the user's" ] && [ "$(stat -c %a "$kept")" = 444 ] || fail "games/jump-3.rk.png not kept"
for f in "$work"/demos/*.rk; do
    [ "$(basename "$f")" = boot.rk ] || cmp -s "$f" "$fails/root/demos/$(basename "$f")" ||
        fail "install into files it cannot write: demos/$(basename "$f") is not the bundle's"
done
cmp -s "$work/games/12345.rk.png" "$fails/root/games/12345.rk.png" || fail "games/12345.rk.png not written"
cmp -s "$work/games/jump-3.rk.png" "$fails/home/bbs/carts/jump-3.rk.png" || fail "library cache: jump-3"
[ -z "$(find "$fails" -name '*.tmp')" ] || fail "install into files it cannot write: temporaries left"
# A file where the demos folder goes: said with the reason the folder cannot be used.
mkdir -p "$work/notdir/root" "$work/notdir/home"
echo "not a folder" >"$work/notdir/root/demos"
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$fails/play/ruma7" -x "$fails/install.lua" -home "$work/notdir/home" \
    -root_path "$work/notdir/root" >"$work/out" 2>"$work/err"
grep -qxF "install_demos: could not write $work/notdir/root/demos/ (Not a directory)" "$work/err" ||
    fail "a file at demos/: not said with its reason ($(head -c 300 "$work/err"))"

# ---- The exporter --------------------------------------------------------------------------
cd "$work/root" || exit 1
mkdir -p sub
cp "$assets/carts/game.rk" work.rk
cp "$assets/carts/menu.rk" other.rk
cp "$assets/carts/game.rk" sub/third.rk
echo "read me" >readme.txt
"$rkexport" "$work/bundles.pod" work.rk "mygame -i 3 -s 2 other.rk sub/third.rk -e readme.txt" >"$work/out" 2>&1 ||
    fail "rkexport: status $? ($(tail -3 "$work/out"))"
sanitizer "$work/out" "rkexport"
grep -qx "exporting 3 carts" "$work/out" || fail "rkexport: no \"exporting 3 carts\""
bin="$work/root/mygame.bin"
# Each archive: its entries and Unix modes as zipinfo lists them.
listing() { zipinfo "$bin/$1" 2>/dev/null | awk 'NF >= 9 && $1 ~ /^[-d?]/ {print $1, $NF}' | sort; }
expect_listing() { # ARCHIVE "mode name" ...
    local archive=$1
    shift
    printf '%s\n' "$@" | sort >"$work/want"
    listing "$archive" >"$work/got"
    diff -u "$work/want" "$work/got" >/dev/null || { fail "$archive lists:"; diff -u "$work/want" "$work/got"; }
    unzip -tq "$bin/$archive" >/dev/null 2>&1 || fail "unzip -t $archive"
}
expect_listing mygame_windows.zip "-rw-r--r-- mygame_windows/data.pod" "-rwxrwxr-x mygame_windows/mygame.exe" \
    "-rw-r--r-- mygame_windows/SDL2.dll" "-rw-r--r-- mygame_windows/readme.txt"
expect_listing mygame_linux.zip "-rw-r--r-- mygame_linux/data.pod" "-rwxrwxr-x mygame_linux/mygame" \
    "-rw-r--r-- mygame_linux/mygame.png" "-rw-r--r-- mygame_linux/readme.txt"
expect_listing mygame_raspi.zip "-rw-r--r-- mygame_raspi/data.pod" "-rwxrwxr-x mygame_raspi/mygame" \
    "-rwxrwxr-x mygame_raspi/mygame_dyn" "-rwxrwxr-x mygame_raspi/mygame_64" "-rw-r--r-- mygame_raspi/mygame.png" \
    "-rw-r--r-- mygame_raspi/readme.txt"
fw=mygame.app/Contents/Frameworks/SDL2.framework
expect_listing mygame_osx.zip "drwxrwxr-x mygame.app/Contents/" "-rw-r--r-- mygame.app/Contents/Info.plist" \
    "drwxrwxr-x mygame.app/Contents/MacOS/" "-rw-r--r-- mygame.app/Contents/MacOS/data.pod" \
    "-rwxrwxr-x mygame.app/Contents/MacOS/mygame" "drwxrwxr-x mygame.app/Contents/Resources/" \
    "-rw-r--r-- mygame.app/Contents/Resources/mygame.icns" "drwxrwxr-x mygame.app/Contents/Frameworks/" \
    "drwxrwxr-x $fw/" "-rwxrwxr-x $fw/SDL2" "drwxrwxr-x $fw/Resources/" "-rw-r--r-- $fw/Resources/Info.plist" \
    "drwxrwxr-x $fw/Versions/" "drwxrwxr-x $fw/Versions/A/" "drwxrwxr-x $fw/Versions/Current/" \
    "-rwxrwxr-x $fw/Versions/A/SDL2" "-rwxrwxr-x $fw/Versions/Current/SDL2" \
    "drwxrwxr-x $fw/Versions/A/Resources/" "drwxrwxr-x $fw/Versions/Current/Resources/" \
    "-rw-r--r-- $fw/Versions/A/Resources/Info.plist" "-rw-r--r-- $fw/Versions/Current/Resources/Info.plist" \
    "drwxrwxr-x $fw/Versions/A/_CodeSignature/" "drwxrwxr-x $fw/Versions/Current/_CodeSignature/" \
    "-rwxrwxr-x $fw/Versions/A/_CodeSignature/CodeResources" \
    "-rwxrwxr-x $fw/Versions/Current/_CodeSignature/CodeResources" "-rw-r--r-- mygame.app/readme.txt"
# The data pod: boot cart, resource and font pods, the working cart, the two further carts.
"$podls" "$bin/linux/data.pod" >"$work/podls" 2>&1 || fail "podls linux/data.pod"
for name in boot.rk resources.pod font.pod work.rk other.rk third.rk; do
    grep -q "$name" "$work/podls" || fail "linux/data.pod lists no $name"
done
cmp -s "$bin/linux/data.pod" "$bin/windows/data.pod" || fail "the platforms' data.pod differ"
cmp -s "$ruma7" "$bin/linux/mygame" || fail "linux/mygame is not the Linux player"
grep -qx ok "$work/out" || fail "rkexport: no \"ok\""
[ "$(cat "$bin/raspi/mygame_64")" = "raspi stand-in ruma7_64" ] || fail "raspi/mygame_64 is not the bundle's"
[ -x "$bin/raspi/mygame" ] && [ -x "$bin/windows/mygame.exe" ] || fail "programs are not executable"
grep -q "<string>com.ruma7_author.mygame</string>" "$bin/mygame.app/Contents/Info.plist" || fail "Info.plist"
[ "$(stat -c %s "$bin/mygame.app/Contents/Resources/mygame.icns")" = 65948 ] || fail "icns size"
identify -format '%w %h\n' "$bin/linux/mygame.png" | grep -qx '128 128' || fail "linux/mygame.png is not 128x128"
# The Linux player in the folder runs a cart with the exported resource file.
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$bin/linux/mygame" -x "$work/install.lua" -home "$work/home3" \
    -root_path "$work/root3" >"$work/out" 2>&1
[ "$(head -1 "$work/out")" = "RUNNING: $work/install.lua" ] || fail "the exported player: $(head -1 "$work/out")"
grep -qx installed "$work/out" || fail "the exported player did not run the cart"
# The Windows stand-in holds the icon that the PNG shows: bottom row first, blue green red alpha.
python3 - "$bin/windows/mygame.exe" "$work/icon.rgba" <<'PY' || fail "mygame.exe does not hold the icon"
import subprocess, sys
exe = open(sys.argv[1], 'rb').read()
marker = bytes([232, 241, 255, 255, 232, 241, 255, 255, 156, 118, 131, 255, 156, 118, 131, 255])
rgba = subprocess.run(['convert', sys.argv[1].replace('windows/mygame.exe', 'linux/mygame.png'), 'rgba:-'],
                      capture_output=True, check=True).stdout
assert len(rgba) == 128 * 128 * 4
start = 512  # the stand-in's header
block = exe[start:start + 65536]
for y in range(128):
    for x in range(128):
        r, g, b, a = rgba[(y * 128 + x) * 4:(y * 128 + x) * 4 + 4]
        at = ((127 - y) * 128 + x) * 4
        if a == 0:
            continue
        assert block[at:at + 4] == bytes([b, g, r, a]), (x, y)
assert marker not in block
PY
# The output name and the carts are console paths: "../" stops at the root folder.
"$rkexport" "$work/tiny.pod" work.rk "../../escape -i 1" >"$work/out" 2>&1 || fail "../../escape: $(tail -1 "$work/out")"
[ "$(cat "$work/root/escape.bin/linux/escape")" = "linux stand-in" ] || fail "../../escape did not land in the root folder"
[ -e "$work/escape.bin" ] && fail "../../escape left the root folder"
ln -s "$work" "$work/root/link"
"$rkexport" "$work/tiny.pod" work.rk "link/out -i 1" >"$work/out" 2>&1 && fail "a symbolic link out of the root"
[ -e "$work/out.bin" ] && fail "link/out was written outside the root folder"
for pair in "bad|name -i 1:bad argument" "out -i 1 nothere.rk:** nothere.rk not found" "out:no icon found" \
            "-i 1:no output file" "out -I 2:bad argument"; do
    "$rkexport" "$work/small.pod" work.rk "${pair%%:*}" >"$work/out" 2>&1 && fail "${pair%%:*}: status 0"
    grep -qxF "${pair#*:}" "$work/out" || fail "${pair%%:*}: no \"${pair#*:}\" ($(head -2 "$work/out"))"
done
many="out -i 1"
for i in $(seq 1 32); do many="$many other.rk"; done
"$rkexport" "$work/small.pod" work.rk "$many" >"$work/out" 2>&1
grep -qx "too many carts! max: 32" "$work/out" || fail "33 carts: $(head -1 "$work/out")"

# The shipped resource file holds no player programs: each is written as "empty" and named on
# standard error, and the export fails.
"$rkexport" "$shipped" work.rk "shipped -i 1" >"$work/out" 2>"$work/err" && fail "shipped data.pod: status 0"
grep -qx ok "$work/out" && fail "shipped data.pod: \"ok\" printed"
for p in windows/shipped.exe windows/SDL2.dll linux/shipped shipped.app/Contents/MacOS/shipped raspi/shipped \
         raspi/shipped_dyn raspi/shipped_64; do
    [ "$(cat "shipped.bin/$p")" = empty ] || fail "shipped data.pod: $p is not \"empty\""
    grep -qF "holds no player program for shipped.bin/$p" "$work/err" || fail "shipped data.pod: $p not named"
done
grep -qF "holds no player program for shipped.bin/shipped.app/Contents/Frameworks/SDL2.framework" "$work/err" ||
    fail "shipped data.pod: the SDL2 framework not named"

# Carts are read as the player reads them. Map rows 32-63 share their bytes with the lower half of
# the sprite sheet: a cart whose map section holds them exports the same data.pod as a cart whose
# sprite sheet holds those bytes (written here pixel by pixel, the low half of each byte first),
# as the working cart and as a further cart. A script over the code limit, read only in part, is
# refused with its reason: status 1 and nothing written.
python3 - "$work/mapped" <<'PY'
import os, sys
value = lambda r, c: (r * 7 + c * 3) % 255 + 1
head = "ruma-7 cartridge // map\nversion 43\n__lua__\nprinth(1)\n"
for d in ("map", "sheet"):
    os.makedirs(f"{sys.argv[1]}/{d}", exist_ok=True)
mapped = head + "__map__\n" + "".join(
    "".join("%02x" % (value(r, c) if r >= 32 else 0) for c in range(128)) + "\n" for r in range(64))
rows = [["0"] * 128 for _ in range(64)]
for r in range(32, 64):
    for c in range(128):
        row, x = 2 * (r - 32) + c // 64, 2 * (c % 64)
        rows[row][x], rows[row][x + 1] = "%x" % (value(r, c) & 15), "%x" % (value(r, c) >> 4)
sheet = head + "__gfx__\n" + "".join("0" * 128 + "\n" for _ in range(64)) + "".join("".join(x) + "\n" for x in rows)
for d, text in (("map", mapped), ("sheet", sheet)):
    open(f"{sys.argv[1]}/{d}/m.rk", "w").write(text)
    open(f"{sys.argv[1]}/{d}/w.rk", "w").write(head)
PY
for d in map sheet; do
    (cd "$work/mapped/$d" && "$rkexport" "$work/tiny.pod" m.rk "mg -i 1" && "$rkexport" "$work/tiny.pod" w.rk "more -i 1 m.rk") \
        >"$work/out" 2>&1 || fail "rkexport, $d: status $? ($(tail -2 "$work/out"))"
done
cmp -s "$work/mapped/map/mg.bin/linux/data.pod" "$work/mapped/sheet/mg.bin/linux/data.pod" ||
    fail "rkexport: map rows 32-63 of the working cart did not reach the export"
cmp -s "$work/mapped/map/more.bin/linux/data.pod" "$work/mapped/sheet/more.bin/linux/data.pod" ||
    fail "rkexport: map rows 32-63 of a further cart did not reach the export"
mkdir -p "$work/cut"
{ for i in $(seq 4000); do echo "-- a long script line $i"; done; } >"$work/cut/long.lua"
cp "$work/mapped/map/w.rk" "$work/cut/"
for cell in "long.lua:out -i 1:rkexport: could not read all of long.lua (code over the limit)" \
    "w.rk:out -i 1 long.lua:could not read long.lua (code over the limit)"; do
    IFS=: read -r cart text said <<<"$cell"
    status=0
    (cd "$work/cut" && "$rkexport" "$work/tiny.pod" "$cart" "$text") >"$work/out" 2>&1 || status=$?
    [ "$status" = 1 ] && grep -qxF "$said" "$work/out" || fail "rkexport $cart \"$text\": status $status: $(head -3 "$work/out")"
    [ -e "$work/cut/out.bin" ] && fail "rkexport $cart \"$text\": out.bin was written"
done

# What the data pod does not hold as a cart's file held it is said on standard error for every cart
# it exports, by the rule of the 32 KB image it stores each in, and the export goes on ("ok"): the
# working cart's text with no glyph, a further cart's and a data row with other characters than its
# digits. The further cart's image is the one its ROM form read back by cartconv makes (under the
# same name), and that has lost the "é".
held=$work/held
mkdir -p "$held/back"
printf 'ruma-7 cartridge // held\nversion 43\n__lua__\nprinth("caf\xc3\xa9")\n' >"$held/work.rk"
{ cat "$held/work.rk"; printf '__gfx__\n-- a comment row\n0123\n'; } >"$held/other.rk"
(cd "$held" && "$rkexport" "$work/tiny.pod" work.rk "out -i 1 other.rk") >"$work/out" 2>"$work/err" ||
    fail "rkexport, carts held other than as written: status $? ($(tail -2 "$work/out"))"
grep -qx ok "$work/out" || fail "rkexport, carts held other than as written: no \"ok\""
sanitizer "$work/err" "rkexport, carts held other than as written"
said="rkexport: the export does not hold as written what"
printf '%s\n' "$said work.rk holds: text the console has no glyph for" \
    "$said other.rk holds: text the console has no glyph for; a data row with other characters than its digits" \
    >"$work/want"
cmp -s "$work/want" "$work/err" || fail "rkexport, carts held other than as written: said $(cat "$work/err")"
# An export that stops on a cart it cannot read writes nothing, and says nothing of the others.
(cd "$held" && "$rkexport" "$work/tiny.pod" work.rk "none -i 1 other.rk nothere.rk") >"$work/out" 2>"$work/err" &&
    fail "rkexport, a cart not found after carts held other than as written: status 0"
[ -s "$work/err" ] && fail "rkexport, a cart not found after carts held other than as written: said $(cat "$work/err")"
"$cartconv" "$held/other.rk" "$held/other.rom" >/dev/null 2>&1 && "$cartconv" "$held/other.rom" "$held/back/other.rk" >/dev/null
cp "$held/work.rk" "$held/back/"
(cd "$held/back" && "$rkexport" "$work/tiny.pod" work.rk "out -i 1 other.rk") >/dev/null 2>&1
cmp -s "$held/out.bin/linux/data.pod" "$held/back/out.bin/linux/data.pod" ||
    fail "rkexport: the further cart's image is not its ROM form"
[ "$(grep -c 'printh("caf' "$held/back/other.rk"):$(grep -c $'caf\xc3\xa9' "$held/back/other.rk")" = 1:0 ] ||
    fail "rkexport: the further cart's ROM form kept the text with no glyph"

# ---- Links planted where the export writes -------------------------------------------------
# Each set: a fresh root whose mygame.bin holds links at folders or files the export writes,
# leading out of the root (or nowhere), and a hard link to a file outside. The export fails naming
# each symbolic link; each stays a link, and nothing outside is written.
fw=mygame.bin/mygame.app/Contents/Frameworks/SDL2.framework
planted_export() { # "PATH:TARGET" ...
    rm -rf "$work/planted" "$work/outside" && mkdir -p "$work/planted" "$work/outside"
    echo keep >"$work/outside.txt"
    cp work.rk "$work/planted/"
    local pair first=${1%%:*}
    for pair in "$@"; do
        mkdir -p "$work/planted/$(dirname "${pair%%:*}")"
        case ${pair#*:} in
            =*) ln "${pair#*:=}" "$work/planted/${pair%%:*}" ;; # a hard link
            *) ln -s "${pair#*:}" "$work/planted/${pair%%:*}" ;;
        esac
    done
    (cd "$work/planted" && "$rkexport" "$work/tiny.pod" work.rk "mygame -i 1") >"$work/out" 2>&1 && fail "$first: status 0"
    sanitizer "$work/out" "links at $first"
    for pair in "$@"; do
        at=${pair%%:*}
        case ${pair#*:} in =*) continue ;; esac
        grep -qE "^could not write .*/$at \((Too many levels of symbolic links|Not a directory)\)\$" "$work/out" ||
            fail "$at: no \"could not write\" with its reason: $(grep -F "/$at " "$work/out")"
        [ -L "$work/planted/$at" ] || fail "$at: the link was replaced"
    done
    [ -z "$(ls -A "$work/outside")" ] || fail "$first: written through a link: $(ls "$work/outside")"
    [ "$(cat "$work/outside.txt")" = keep ] || fail "$first: outside.txt was changed"
    [ -e "$work/nowhere" ] && fail "$first: a link's missing target was made"
}
planted_export "mygame.bin:$work/outside"
planted_export "mygame.bin/linux:$work/outside" "mygame.bin/windows:$work/nowhere" \
    "mygame.bin/mygame.app/Contents/Resources:$work/outside" "$fw/Versions/A:$work/outside"
planted_export "mygame.bin/linux/mygame:$work/outside.txt" "mygame.bin/windows/data.pod:=$work/outside.txt" \
    "mygame.bin/linux/mygame.png:$work/outside.txt" "mygame.bin/raspi/data.pod:$work/outside.txt" "mygame.bin/mygame_linux.zip:$work/outside.txt" \
    "mygame.bin/mygame.app/Contents/Resources/mygame.icns:$work/outside.txt" \
    "$fw/Resources/Info.plist:$work/outside.txt"

# ---- Files that may not be written ---------------------------------------------------------
# Read-only files an earlier export left (a program, a framework file, an archive) are kept, bytes
# and mode, and named, and the export goes on with every other file. Root may open any file for
# writing, so as root the export runs as the user nobody (65534) in a folder it owns.
mkdir -p "$shared/root"
cp "$rkexport" "$work/tiny.pod" "$shared/"
cp work.rk "$shared/root/"
[ "$(id -u)" = 0 ] && chown -R 65534:65534 "$shared/root"
(cd "$shared/root" && as_user ../rkexport ../tiny.pod work.rk "mygame -i 1") >"$work/out" 2>&1 ||
    fail "the export as a user: status $? ($(tail -1 "$work/out"))"
fw=mygame.bin/mygame.app/Contents/Frameworks/SDL2.framework
read_only="mygame.bin/linux/mygame $fw/Versions/A/Resources/Info.plist mygame.bin/mygame_raspi.zip"
for f in $read_only; do
    echo "old $f" >"$shared/root/$f"
    chmod 0444 "$shared/root/$f"
done
# Files written before and after the read-only ones, removed to show they are written again.
gone="mygame.bin/windows/mygame.exe mygame.bin/linux/data.pod mygame.bin/raspi/mygame mygame.bin/mygame_linux.zip"
for f in $gone; do rm "$shared/root/$f"; done
(cd "$shared/root" && as_user ../rkexport ../tiny.pod work.rk "mygame -i 1") >"$work/out" 2>&1
status=$?
sanitizer "$work/out" "read-only files"
[ "$status" = 1 ] || fail "read-only files: status $status"
grep -qx "3 files not written" "$work/out" || fail "read-only files: no \"3 files not written\""
for f in $read_only; do
    grep -qx "could not write .*/$f (Permission denied)" "$work/out" ||
        fail "$f: no \"could not write\" with its reason"
    [ "$(cat "$shared/root/$f")" = "old $f" ] || fail "$f: the read-only file was replaced"
    [ "$(stat -c %a "$shared/root/$f")" = 444 ] || fail "$f: its mode became $(stat -c %a "$shared/root/$f")"
done
for f in $gone; do [ -s "$shared/root/$f" ] || fail "read-only files: $f was not written"; done
unzip -tq "$shared/root/mygame.bin/mygame_linux.zip" >/dev/null 2>&1 || fail "read-only files: unzip -t mygame_linux.zip"
[ -z "$(find "$shared/root" -name '*.tmp')" ] || fail "read-only files: temporaries left"

# ---- A tree deeper than the archives go ----------------------------------------------------
# Folders nested 34 deep in the Linux folder: its archive holds them to 32 deep, with the files
# there, and leaves out the 33rd, named; the export still succeeds.
mkdir -p "$work/deep"
cp work.rk "$work/deep/"
chain=d1
for i in $(seq 2 34); do chain="$chain/d$i"; done
chain32=${chain%/d33/d34} chain33=${chain%/d34}
mkdir -p "$work/deep/mygame.bin/linux/$chain"
echo deepest >"$work/deep/mygame.bin/linux/$chain/f"
echo deep >"$work/deep/mygame.bin/linux/$chain32/f"
(cd "$work/deep" && "$rkexport" "$work/tiny.pod" work.rk "mygame -i 1") >"$work/out" 2>&1 ||
    fail "34 folders deep: status $? ($(tail -1 "$work/out"))"
sanitizer "$work/out" "34 folders deep"
grep -qx "ok" "$work/out" || fail "34 folders deep: no \"ok\""
[ "$(grep -c "not zipped" "$work/out")" = 1 ] &&
    grep -qx "\*\* export: not zipped (deeper than 32 folders): .*/mygame.bin/linux/$chain33" "$work/out" ||
    fail "34 folders deep: the left-out folder is not named ($(grep "not zipped" "$work/out" | head -2))"
zipinfo -1 "$work/deep/mygame.bin/mygame_linux.zip" >"$work/entries" 2>&1 || fail "34 folders deep: zipinfo"
for entry in "mygame_linux/$chain32/" "mygame_linux/$chain32/f" mygame_linux/data.pod; do
    grep -qxF "$entry" "$work/entries" || fail "34 folders deep: no entry $entry"
done
grep -q "/d33" "$work/entries" && fail "34 folders deep: entries below 32 folders"
unzip -tq "$work/deep/mygame.bin/mygame_linux.zip" >/dev/null 2>&1 || fail "34 folders deep: unzip -t"

# ---- Temporaries of an interrupted export --------------------------------------------------
# An export killed part-way, then temporaries planted of a process that has ended: the next export
# into the same folders removes them all, and keeps the user's files beside an archive, those whose
# names merely end in ".<digits>.tmp" among them.
mkdir -p "$work/killed"
cp work.rk "$work/killed/"
cd "$work/killed" || exit 1
"$rkexport" "$work/tiny.pod" work.rk "mygame -i 1" >/dev/null 2>&1 &
pid=$!
for i in $(seq 1 500); do
    [ -e mygame.bin/windows/data.pod ] && break
    sleep 0.01
done
kill -9 $pid 2>/dev/null
wait $pid 2>/dev/null
sleep 0 &
dead=$!
wait $dead
mkdir -p mygame.bin/linux "$fw/Versions/A"
for t in mygame.bin/mygame_linux.zip.ruma7-$dead.tmp mygame.bin/linux/mygame.ruma7-$dead.tmp \
    "$fw/Versions/A/SDL2.ruma7-$dead.tmp"; do
    echo partial >"$t"
done
mine=(mygame.bin/mygame_raspi.zip.sha256 mygame.bin/draft.2024.tmp "mygame.bin/linux/notes.$dead.tmp")
for f in "${mine[@]}"; do
    echo mine >"$f"
done
"$rkexport" "$work/tiny.pod" work.rk "mygame -i 1" >"$work/out" 2>&1 || fail "after kill -9: status $?"
left=$(find mygame.bin -name '*.ruma7-*.tmp')
[ -z "$left" ] || fail "temporaries left after kill -9 and a second run: $left"
for f in "${mine[@]}"; do
    [ "$(cat "$f" 2>/dev/null)" = mine ] || fail "the user's file $f was removed"
done
exit $failed
