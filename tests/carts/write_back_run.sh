#!/bin/bash
# Cart files written back over, end to end through the player in execution mode (each run with a
# fresh home folder) and through cartconv: a table of cells, each checking the bytes at the name
# afterwards, what was said and what the file plays as.
#   write_back_run.sh RUMA7 CARTCONV CART_DIR JUDGE   (SHOW=1 prints every cell's output;
#   CELLS="v8_loop once" runs only those cells)
# Cells:
# - v8_sprite, v8_loop: a cstore into a version-8 cart whose sound the load's fix-ups change (notes
#   with effect 1 and volume 0 lose the effect while no effect loops past 63). A sprite byte: the
#   file stays version 8 and only the sprite row changes. Loop end 0xff of another effect, which
#   would keep those effects under version 8: the file becomes version 43 and only the version
#   line, that effect's row and the rows of the notes the fix-ups changed are written anew. Either
#   way the file written plays as the file read with the byte stored: the cart's own code prints a
#   digest of console memory, the stored byte aside, and that byte.
# - save_same, save_replaced, save_in_place, save_link, save_rom: a cart that calls save() once it
#   finds go.rk in cstore/ (put there after it printed "ready", and after the cell changed its
#   file). Its own file unchanged: no backup, every line the save does not change byte for byte.
#   Replaced on disk by an editor's save (a new file at the name), or rewritten in place, or a
#   link to it moved to another cart: the file there is another cart's, copied whole to backup/
#   (the cart read untouched), the save written whole (nothing of the edit in it), said once on
#   standard error. Loaded as t.rom: t.rom takes the stored bytes, and no t.rk.rom appears.
# - save_copied: the same bytes saved anew at the name (cp and mv, a new file): the cart's own
#   still, written back as in save_same.
# - save_fifo, save_stdin: the file named on the command line replaced by a FIFO no writer opens,
#   or a link to one (as /dev/stdin is to a pipe): the save fails at once, said as a file it could
#   not read.
# - own_store: a cart run from cstore/ that stores a byte into its own file by name, then saves:
#   nothing said, no backup, its header words, version line and comment row kept.
# - once: a cstore target replaced with another cart at its second read (a preloaded test double,
#   built here; not with an emulator) is read once, and what is written is the first cart's.
# - race_save, race_cstore, race_after: another file renamed to the cart's name just before the
#   player's own rename there (a preloaded test double of the renames): a save keeps it whole in
#   backup/ and says so; a cstore puts it back byte for byte, returns 0 and says why. Renamed
#   there right after the save's rename: the next save keeps it in backup/ too (what the player
#   wrote is what it noted, never the file read again).
# - reserved_link: a cstore through x.rk, a link to nul.rk, neither reads nor writes nul.rk.
# - words: a cart with no version line and words after its end line says both at load, and a
#   cstore into a copy under a PNG cart's name keeps it the text cart it was, those words and all.
# - script_itself, held_copy (cartconv): a plain script with CR LF over itself stays byte for
#   byte; a copy of a cart whose sound row holds a volume digit above 7 says that the copy does not
#   hold it as written.
# What each write-back and the copy wrote is judged too by the readers' oracle (JUDGE,
# oracle_judge), which reads it without the player.
set -u
ruma7=$1 cartconv=$2 here=$3 judge=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
emulator=${RUMA7_EMULATOR:-}
# Only tells a hang.
limit=120
failed=0

zeros() { printf "%0$1d" 0; }
# A sound effect's row: its settings, then notes of five digits, the rest silent.
sfx_row() { printf '%s%s%s' "$1" "$2" "$(zeros $((160 - ${#2})))"; }
# lines FILE N=TEXT...: FILE with line N replaced by TEXT (line ends LF).
lines() {
    local file=$1
    shift
    awk -v pairs="$(printf '%s\n' "$@")" 'BEGIN { n = split(pairs, p, "\n")
        for (i = 1; i <= n; i++) if (p[i] != "") { k = index(p[i], "="); t[substr(p[i], 1, k - 1)] = substr(p[i], k + 1) } }
        NR in t { print t[NR]; next } { print }' "$file"
}
problem() { problems+=("$*"); }
# judged ORIGINAL NAME WRITTEN [ARGS...]: the oracle finds nothing of ORIGINAL (a file named NAME)
# lost in WRITTEN.
judged() { "$judge" "$@" >"$cell/judged" 2>&1 || problem "the oracle: $(head -c 600 "$cell/judged")"; }

# run NAME ARGS...: the player in execution mode from the cell, home $cell/home; output in
# $cell/NAME.out and NAME.err, status in $status. With background=1, started in the background
# (pid in $pid).
run() {
    local name=$1
    shift
    (
        cd "$cell" || exit 2
        exec timeout -k 5 $limit "${wrap[@]+"${wrap[@]}"}" $emulator "$ruma7" "$@" -x -home "$cell/home"
    ) >"$cell/$name.out" 2>"$cell/$name.err" &
    pid=$!
    if [ "${background:-0}" = 0 ]; then
        wait $pid
        status=$?
        [ "$status" = 0 ] || problem "$name: exit status $status"
    fi
    return 0
}
said() { grep -cxF -- "$2" "$cell/$1"; }
# digest FILE: what the cart at FILE prints of console memory when played, in $played.
digest() {
    run play "$1"
    played=$(grep -x 'digest .*' "$cell/play.out" || echo "none")
}

# ---- Carts ----------------------------------------------------------------------------------
# The digest: console memory 0x0000-0x42ff but the bytes the cells store into (0 and 0x3287),
# then those two bytes.
probe='local a,b=0,0 for i=0,0x42ff do if i~=0 and i~=0x3287 then local v=peek(i) a=(a*3+v)%9973 b=(b*5+v)%6007 end end printh("digest "..a.." "..b.." "..peek(0).." "..peek(0x3287))'
# Sound effect 0: notes of effect 1 and volume 0 (their effect cleared at load while no effect
# loops past 63); 1: a plain note; 2: effect 1 at volume 5 (kept).
sfx0=$(sfx_row 00100000 1800118001) sfx1=$(sfx_row 00100000 24350) sfx2=$(sfx_row 00100000 30251)
v8() { printf 'ruma-7 cartridge // my sounds\nversion 8\n__lua__\n%s\n__gfx__\n0123\n__sfx__\n%s\n%s\n%s\n' \
    "$probe" "$sfx0" "$sfx1" "$sfx2"; }
# A cart that saves itself once go.rk is in cstore/, with a comment row and CR LF line ends.
own() {
    {
        printf 'ruma-7 cartridge // mine\nversion 43\n__lua__\nprinth("ready")\nfunction _update()\n'
        printf ' if reload(0x4300,0,1,"go.rk")==0 then return end\n poke(0x2000,0x5a) save() printh("saved") stop()\n'
        printf 'end\n__gfx__\n-- the hero\n0123\n'
    } | sed 's/$/\r/'
}
edit() { printf 'ruma-7 cartridge // edited\nversion 43\n__lua__\n-- edited by the user\n'; }
go() { printf 'ruma-7 cartridge // go\nversion 43\n__lua__\n-- go\n' >"$cell/go.rk" && mv "$cell/go.rk" "$cell/home/cstore/go.rk"; }
map_row=5a$(zeros 254)

# ---- Cells ----------------------------------------------------------------------------------
cell_v8_sprite() { v8_cell 0 0x5a "6=a523$(zeros 124)"; }
cell_v8_loop() { v8_cell 0x3287 0xff "2=version 43" "8=$(sfx_row 00100000 1800018000)" "9=$(sfx_row 001000ff 24350)"; }
# v8_cell ADDR VALUE LINE=TEXT...: the byte stored at ADDR, the lines expected anew.
v8_cell() {
    local at=$1 value=$2
    shift 2
    v8 >"$cell/v8.rk"
    cp "$cell/v8.rk" "$cell/home/cstore/v8.rk"
    lines "$cell/v8.rk" "$@" >"$cell/expected"
    printf 'poke(0x8000,%s) printh("cstore "..cstore(%s,0x8000,1,"v8.rk"))\n' "$value" "$at" >"$cell/c.lua"
    digest "$cell/v8.rk"
    local -a d=($played)
    run cstore c.lua
    [ "$(said cstore.out "cstore 1")" = 1 ] || problem "the cstore gave $(cat "$cell/cstore.out")"
    cmp -s "$cell/expected" "$cell/home/cstore/v8.rk" ||
        problem "v8.rk is not the file read with lines [$*]: $(diff "$cell/expected" "$cell/home/cstore/v8.rk" | cut -c 1-60 | head -n 8)"
    judged "$cell/v8.rk" v8.rk "$cell/home/cstore/v8.rk" --changed "$at:1"
    # The byte stored, in the digest's last two numbers.
    if [ "$at" = 0 ]; then d[3]=$((value)); else d[4]=$((value)); fi
    digest "$cell/home/cstore/v8.rk"
    [ "$played" = "${d[*]}" ] || problem "v8.rk plays with [$played], the file read with the byte stored with [${d[*]}]"
}

# save_cell KIND: own.rk (or t.rom) saved by the cart once the cell changed it as KIND says.
save_cell() {
    local kind=$1 cart=$cell/own.rk
    own >"$cell/own.rk"
    cp "$cell/own.rk" "$cell/own.orig"
    edit >"$cell/edit.rk"
    case $kind in
    link)
        mv "$cell/own.rk" "$cell/A.rk"
        cp "$cell/edit.rk" "$cell/B.rk"
        ln -s A.rk "$cell/own.rk"
        ;;
    rom)
        "$cartconv" "$cell/own.rk" "$cell/t.rom" >/dev/null 2>&1 || problem "cartconv could not make t.rom"
        cp "$cell/t.rom" "$cell/t.orig"
        cart=$cell/t.rom
        ;;
    esac
    local now=0
    case $kind in same | rom) now=1 ;; esac
    [ $now = 1 ] && go
    background=$((1 - now)) run save "$cart"
    if [ $now = 0 ]; then
        for _ in $(seq $((limit * 10))); do
            grep -qx ready "$cell/save.out" && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        case $kind in
        replaced) cp "$cell/edit.rk" "$cell/own.new" && mv "$cell/own.new" "$cell/own.rk" ;;
        in_place) cat "$cell/edit.rk" >"$cell/own.rk" ;;
        link) ln -sfn B.rk "$cell/own.rk" ;;
        copied) cp "$cell/own.rk" "$cell/own.copy" && mv "$cell/own.copy" "$cell/own.rk" ;;
        fifo) rm "$cell/own.rk" && mkfifo "$cell/own.rk" ;;
        stdin) mkfifo "$cell/stdin" && ln -sfn stdin "$cell/own.rk" ;;
        esac
        go
        wait $pid
        status=$?
        [ "$status" = 0 ] || problem "exit status $status"
    fi
    grep -qx saved "$cell/save.out" || problem "the cart did not save"
    local backups=("$cell"/home/backup/*) changed
    [ -e "${backups[0]}" ] || backups=()
    changed=$(grep -c 'changed on disk since it was read' "$cell/save.err")
    case $kind in
    fifo | stdin)
        local line="save failed: could not read $cell/own.rk (No such device or address)"
        [ "$(said save.err "$line")" = 1 ] || problem "not said once: \"$line\" in: $(cat "$cell/save.err")"
        [ ${#backups[@]} = 0 ] || problem "backups made: ${backups[*]}"
        if [ "$kind" = fifo ]; then [ -p "$cell/own.rk" ] || problem "own.rk is no FIFO any more"
        else [ "$(readlink "$cell/own.rk")" = stdin ] || problem "own.rk is no link to the FIFO any more"; fi
        ;;
    same | copied)
        [ ${#backups[@]} = 0 ] || problem "backups made: ${backups[*]}"
        [ "$changed" = 0 ] || problem "said: $(cat "$cell/save.err")"
        { cat "$cell/own.orig"; printf '__map__\r\n%s\r\n' "$map_row"; } | cmp -s - "$cell/own.rk" ||
            problem "own.rk is not the file read with the map row added: $(diff <(cat "$cell/own.orig") "$cell/own.rk" | head -c 300)"
        judged "$cell/own.orig" own.rk "$cell/own.rk" --changed 0x2000:1
        ;;
    rom)
        [ ${#backups[@]} = 0 ] || problem "backups made: ${backups[*]}"
        [ -e "$cell/t.rk.rom" ] && problem "t.rk.rom was written"
        # The data area: the stored byte alone changed.
        local differ
        differ=$(cmp -l -n $((0x4300)) "$cell/t.orig" "$cell/t.rom" | tr -s ' ' | sed 's/^ //')
        [ "$differ" = "$((0x2000 + 1)) 0 132" ] || problem "t.rom's data area differs at [$differ], not at 0x2000 alone (0 to 0x5a)"
        ;;
    *)
        local kept=$cell/edit.rk
        [ "$kind" = link ] && { cmp -s "$cell/A.rk" "$cell/own.orig" || problem "A.rk changed"; }
        if [ ${#backups[@]} != 1 ]; then
            problem "${#backups[@]} backups: ${backups[*]+"${backups[*]}"}"
        else
            cmp -s "$kept" "${backups[0]}" || problem "the backup does not hold the file found at the save"
            local line="$cell/own.rk changed on disk since it was read: kept as ${backups[0]}, then written over"
            [ "$(said save.err "$line")" = 1 ] || problem "not said once: \"$line\" in: $(cat "$cell/save.err")"
        fi
        [ "$changed" = 1 ] || problem "said $changed times that the file changed"
        # Written whole: the cart, the stored byte, nothing of the edit.
        grep -q 'edited' "$cell/own.rk" && problem "own.rk holds the edit"
        grep -qF 'printh("ready")' "$cell/own.rk" && grep -qx "$map_row" "$cell/own.rk" ||
            problem "own.rk is not the cart saved: $(head -c 300 "$cell/own.rk")"
        ;;
    esac
}
cell_save_same() { save_cell same; }
cell_save_replaced() { save_cell replaced; }
cell_save_in_place() { save_cell in_place; }
cell_save_link() { save_cell link; }
cell_save_rom() { save_cell rom; }
cell_save_copied() { save_cell copied; }
cell_save_fifo() { save_cell fifo; }
cell_save_stdin() { save_cell stdin; }

cell_own_store() {
    local own=$cell/home/cstore/own.rk
    printf '%s\n' 'ruma-7 cartridge // my own words' 'version 42' '__lua__' \
        'poke(0x8000,0x5a) cstore(0x2000,0x8000,1,"own.rk") save() printh("done")' '__gfx__' '-- the hero' '0123' \
        >"$cell/own.orig"
    cp "$cell/own.orig" "$own"
    run own "$own"
    grep -qx done "$cell/own.out" || problem "the cart did not end"
    [ -e "$cell/home/backup" ] && [ -n "$(ls -A "$cell/home/backup")" ] && problem "backups made: $(ls "$cell/home/backup")"
    grep -qE 'changed on disk|failed' "$cell/own.err" && problem "said: $(cat "$cell/own.err")"
    # The save writes console memory back: the map cell the cstore set is 0 there again.
    { cat "$cell/own.orig"; printf '__map__\n%s\n' "$(zeros 256)"; } | cmp -s - "$own" ||
        problem "own.rk is not the file read with its map row: $(diff "$cell/own.orig" "$own" | head -c 400)"
}

# race WHEN NAME: the player run with the rename double, which puts other.rk at NAME's name
# before or after the player's own rename there.
race() {
    if [ -n "$emulator" ]; then
        skip='the test double is not run with an emulator'
        return 1
    fi
    ${CC:-cc} -shared -fPIC -o "$cell/race.so" "$here/write_back_rename_race.c" -ldl ||
        { problem "the test double does not build"; return 1; }
    printf 'ruma-7 cartridge // another\nversion 43\n__lua__\n-- another program'"'"'s cart\n' >"$cell/other.rk"
    cp "$cell/other.rk" "$cell/other.orig"
    wrap=(env LD_PRELOAD="$cell/race.so" RACE_NAME="$2" RACE_WITH="$cell/other.rk" RACE_WHEN="$1"
          RACE_SEEN="$cell/seen" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
}
# race_saved SAVES: the cart own.rk saving SAVES times; other.rk must be in backup/, said once.
race_saved() {
    grep -qx saved "$cell/save.out" || problem "the cart did not save"
    [ "$(grep -c . "$cell/seen" 2>/dev/null)" = 1 ] || problem "the test double did not put other.rk there"
    local backups=("$cell"/home/backup/*)
    if [ ! -e "${backups[0]}" ] || [ ${#backups[@]} != 1 ]; then
        problem "backups: $(ls "$cell/home/backup" 2>/dev/null), expected one"
    else
        cmp -s "$cell/other.orig" "${backups[0]}" || problem "the backup is not other.rk: $(head -c 200 "${backups[0]}")"
        local line="$cell/own.rk changed on disk since it was read: kept as ${backups[0]}, then written over"
        [ "$(said save.err "$line")" = 1 ] || problem "not said once: \"$line\" in: $(cat "$cell/save.err")"
    fi
    grep -q "another program" "$cell/own.rk" && problem "own.rk holds other.rk's text"
}
cell_race_save() {
    race before "$cell/own.rk" || return
    printf 'ruma-7 cartridge // mine\nversion 43\n__lua__\npoke(0x2000,0x5a) save() printh("saved")\n' >"$cell/own.rk"
    cp "$cell/own.rk" "$cell/own.orig"
    run save own.rk
    wrap=()
    race_saved
    # The cart's own file written back, the header's words kept.
    { cat "$cell/own.orig"; printf '__map__\n%s\n' "$map_row"; } | cmp -s - "$cell/own.rk" ||
        problem "own.rk is not the file read with the map row added: $(head -c 300 "$cell/own.rk")"
}
cell_race_after() {
    race after "$cell/own.rk" || return
    printf 'ruma-7 cartridge // mine\nversion 43\n__lua__\npoke(0x2000,0x5a) save() poke(0x2001,0x5b) save() printh("saved")\n' \
        >"$cell/own.rk"
    run save own.rk
    wrap=()
    race_saved
}
cell_race_cstore() {
    local target=$cell/home/cstore/t.rk
    race before "$target" || return
    printf 'ruma-7 cartridge // first\nversion 43\n__lua__\n-- the first cart\n' >"$target"
    printf 'poke(0x8000,0x5a) printh("cstore "..cstore(0,0x8000,1,"t.rk"))\n' >"$cell/c.lua"
    run cstore c.lua
    wrap=()
    [ "$(grep -c . "$cell/seen" 2>/dev/null)" = 1 ] || problem "the test double did not put other.rk there"
    [ "$(said cstore.out "cstore 0")" = 1 ] || problem "the cstore gave $(cat "$cell/cstore.out")"
    local line="cstore failed: could not write $target (changed on disk since it was read)"
    [ "$(said cstore.err "$line")" = 1 ] || problem "not said once: \"$line\" in: $(cat "$cell/cstore.err")"
    cmp -s "$cell/other.orig" "$target" || problem "t.rk is not other.rk byte for byte: $(head -c 200 "$target")"
    [ -n "$(ls -A "$cell/home/cstore" | grep -v '^t\.rk$')" ] && problem "left in cstore/: $(ls -A "$cell/home/cstore")"
}

cell_reserved_link() {
    local nul=$cell/home/cstore/nul.rk
    printf 'ruma-7 cartridge // x\nversion 43\n__lua__\n-- at a reserved name\n' >"$nul"
    cp "$nul" "$cell/nul.orig"
    ln -s nul.rk "$cell/home/cstore/x.rk"
    printf 'poke(0x8000,0x5a) printh("cstore "..cstore(0,0x8000,1,"x.rk"))\n' >"$cell/c.lua"
    run cstore c.lua
    [ "$(said cstore.out "cstore 0")" = 1 ] || problem "the cstore gave $(cat "$cell/cstore.out")"
    local line="cstore failed: could not read $cell/home/cstore/x.rk (a name reserved for a device)"
    [ "$(said cstore.err "$line")" = 1 ] || problem "not said once: \"$line\" in: $(cat "$cell/cstore.err")"
    cmp -s "$cell/nul.orig" "$nul" || problem "nul.rk changed"
}

cell_once() {
    if [ -n "$emulator" ]; then
        skip='the test double is not run with an emulator'
        return
    fi
    ${CC:-cc} -shared -fPIC -o "$cell/read_twice.so" "$here/write_back_read_twice.c" -ldl ||
        { problem "the test double does not build"; return; }
    local target=$cell/home/cstore/t.rk
    printf 'ruma-7 cartridge // first\nversion 43\n__lua__\n-- the first cart\n__gfx__\n0123\n' >"$cell/t.rk"
    cp "$cell/t.rk" "$target"
    printf 'ruma-7 cartridge // second\nversion 43\n__lua__\n-- the second cart\n' >"$cell/other.rk"
    printf 'poke(0x8000,0x5a) printh("cstore "..cstore(0,0x8000,1,"t.rk"))\n' >"$cell/c.lua"
    # The sanitizer's runtime would otherwise insist on coming first among the preloaded libraries.
    wrap=(env LD_PRELOAD="$cell/read_twice.so" READ_TWICE_PATH="$target" READ_TWICE_WITH="$cell/other.rk"
          READ_TWICE_SEEN="$cell/seen" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
    run cstore c.lua
    wrap=()
    [ "$(said cstore.out "cstore 1")" = 1 ] || problem "the cstore gave $(cat "$cell/cstore.out")"
    local reads
    reads=$(cat "$cell/seen" 2>/dev/null | grep -c .)
    [ "$reads" = 1 ] || problem "the test double saw $reads reads of t.rk"
    lines "$cell/t.rk" "6=a523$(zeros 124)" | cmp -s - "$target" ||
        problem "t.rk is not the first cart with the byte stored: $(head -c 200 "$target")"
    judged "$cell/t.rk" t.rk "$target" --changed 0:1
}

cell_words() {
    printf 'ruma-7 cartridge // no version\n__lua__\npoke(0x4300,0x11)\nprinth("cstore "..cstore(0,0x4300,1,"nv.rk.png"))\n##end_rk\nmy notes\n' \
        >"$cell/nv.rk"
    cp "$cell/nv.rk" "$cell/home/cstore/nv.rk.png"
    run load nv.rk
    local line
    for line in "nv.rk: held other than as written (lines the text form gives no place)" \
        "nv.rk: no version line (read as the earliest version)"; do
        [ "$(said load.err "$line")" = 1 ] || problem "not said once: \"$line\""
    done
    [ "$(grep -c 'cstore failed' "$cell/load.err")" = 0 ] || problem "said: $(cat "$cell/load.err")"
    [ "$(said load.out "cstore 1")" = 1 ] || problem "the cstore gave $(cat "$cell/load.out")"
    # The stored byte in a new __gfx__ section before the end line; every line of the file kept.
    lines "$cell/nv.rk" "5=__gfx__" "6=11$(zeros 126)" | { cat; printf '##end_rk\nmy notes\n'; } |
        cmp -s - "$cell/home/cstore/nv.rk.png" ||
        problem "nv.rk.png is not the text cart read with the byte stored: $(head -c 300 "$cell/home/cstore/nv.rk.png")"
}

# tool NAME ARGS...: cartconv from the cell; status in $status, output in $cell/NAME.out and .err.
tool() {
    local name=$1
    shift
    status=0
    (cd "$cell" && "$cartconv" "$@") >"$cell/$name.out" 2>"$cell/$name.err" || status=$?
}
cell_script_itself() {
    printf -- '-- my script\r\nprinth("hi")\r\n' >"$cell/s.lua"
    cp "$cell/s.lua" "$cell/s.orig"
    tool conv s.lua s.lua
    [ "$status" = 0 ] || problem "status $status: $(cat "$cell/conv.err")"
    [ -s "$cell/conv.err" ] && problem "said: $(cat "$cell/conv.err")"
    cmp -s "$cell/s.orig" "$cell/s.lua" || problem "s.lua changed: $(od -c "$cell/s.lua" | head -n 5)"
    judged "$cell/s.orig" s.lua "$cell/s.lua"
}
cell_held_copy() {
    # Sound effect 0's first note has volume digit 9, read as 1.
    printf 'ruma-7 cartridge // x\nversion 43\n__lua__\nprinth(1)\n__sfx__\n%s\n' "$(sfx_row 00100000 24390)" >"$cell/held.rk"
    tool conv held.rk copy.rk
    [ "$status" = 0 ] && [ -s "$cell/copy.rk" ] || problem "status $status: $(cat "$cell/conv.err")"
    local line="cartconv: copy.rk does not hold as written what held.rk holds: a data row with other characters than its digits"
    [ "$(said conv.err "$line")" = 1 ] || problem "not said: \"$line\" in: $(cat "$cell/conv.err")"
    judged "$cell/held.rk" held.rk "$cell/copy.rk" --copy
}

# ---- The table ------------------------------------------------------------------------------
# cell NAME: runs the cell in $work/NAME and prints its verdict, with its outputs when it failed
# (or SHOW=1).
cell() {
    cell=$work/$1
    mkdir -p "$cell/home/cstore"
    problems=() wrap=() skip=''
    "cell_$1"
    if [ -n "$skip" ]; then
        echo "SKIP $1: $skip"
        return
    fi
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$cell"/*.err 2>/dev/null && problem "sanitizer report"
    if [ ${#problems[@]} = 0 ]; then
        echo "PASS $1"
    else
        echo "FAIL $1: $(printf '%s; ' "${problems[@]}")"
    fi
    if [ ${#problems[@]} != 0 ] || [ "${SHOW:-0}" = 1 ]; then
        for f in "$cell"/*.out "$cell"/*.err; do
            [ -s "$f" ] || continue
            echo "    $(basename "$f"):"
            head -c 1500 "$f" | sed 's/^/      /'
        done
    fi
}

# The cells run side by side, one for each processor this may use up to four, each in a subshell
# of its own; their reports are printed in the table's order. The cells that wait on the cart
# start first.
width=$(nproc)
[ "$width" -le 4 ] || width=4
cells=()
for name in save_replaced save_in_place save_link save_same save_rom save_copied save_fifo save_stdin v8_sprite \
    v8_loop own_store once race_save race_after race_cstore reserved_link words script_itself held_copy; do
    if [ -n "${CELLS:-}" ] && [[ " $CELLS " != *" $name "* ]]; then continue; fi
    while [ "$(jobs -rp | wc -l)" -ge "$width" ]; do wait -n || true; done
    (cell "$name" >"$work/$name.report" 2>&1) &
    cells+=("$name")
done
wait
for c in "${cells[@]}"; do
    cat "$work/$c.report"
    grep -q '^FAIL ' "$work/$c.report" && failed=1
done
exit $failed
