#!/usr/bin/env bash
# Carts are taken whole or not at all: one table of forms (text, PNG under a ".png" name and under
# another, ROM, plain script) and states (whole, code over the limit, a ROM file over 32768 bytes,
# 17 meta sections, a meta section over its byte limit, 41 map rows, a later version, no cart, a
# PNG cart cut short), each file through cartconv and mkdatapod, some through a cstore in the
# player. Every cell either fails (status 1 or cstore 0, the reason said, nothing written, a
# cstore target byte for byte as it was) or what it wrote plays as the player plays the file: the
# carts' own code prints a digest of console memory, and both runs must print the same; a label
# and meta sections read are kept; mkdatapod ships the image of the text cart cartconv wrote,
# under the same name. What a copy into a text or ROM file and a cstore's write-back wrote is
# judged too by the readers' oracle (JUDGE, oracle_judge), which reads it without the player.
#   read_whole.sh CARTCONV MKDATAPOD RUMA7 ASSETS_DIR JUDGE   (SHOW=1 prints every run's output)
set -u
cartconv=$1 mkdatapod=$2 ruma7=$3 assets=$4 judge=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
emulator=${RUMA7_EMULATOR:-}
failed=0 cells=0
fail() { echo "FAIL: $*"; failed=1; }

# run NAME COMMAND...: output (standard error too) in $work/out, status in $status.
run() {
    local name=$1
    shift
    (cd "$work" && timeout -k 5 60 $emulator "$@" >"$work/out" 2>&1)
    status=$?
    [ "${SHOW:-0}" = 1 ] && { echo "---- $name: $* (status $status)"; cat "$work/out"; }
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "$name: sanitizer report"
}
said() { grep -qxF -- "$2" "$work/out" || fail "$1: no line \"$2\" in: $(head -c 400 "$work/out")"; }
# judged ROW ORIGINAL WRITTEN [ARGS...]: the oracle finds nothing of ORIGINAL lost in WRITTEN.
judged() {
    "$judge" "$2" "$2" "$3" "${@:4}" >"$work/judged" 2>&1 || fail "$1: $(head -c 600 "$work/judged")"
}
# digest FILE: what the cart at FILE prints when played.
digest() {
    run "play $1" "$ruma7" -x "$1" -home "$work/home"
    grep -x 'digest .*' "$work/out" || echo "none (status $status)"
}
section() { # section NAME FILE: the lines of a text cart's section (label) or of its meta sections (meta)
    if [ "$1" = label ]; then awk '/^__label__$/ { on = 1; next } /^__/ { on = 0 } on' "$2"
    else awk '/^__meta:/ { on = 1 } /^__[a-z_]+__$/ { on = 0 } on' "$2"; fi
}

# ---- The files: each cart's code prints a digest of console memory when played.
src=$work/src
mkdir -p "$src" "$work/home"
probe='local a,b=0,0 for i=0,0x42ff do local v=peek(i) a=(a*3+v)%9973 b=(b*5+v)%6007 end printh("digest "..a.." "..b)'
head='ruma-7 cartridge // read whole'
{
    printf '%s\nversion 43\n__lua__\n%s\n__gfx__\n' "$head" "$probe"
    awk 'BEGIN { for (r = 0; r < 128; r++) { line = ""
        for (x = 0; x < 128; x++) line = line sprintf("%x", r % 16)
        print line } }'
    echo "__label__"
    colours=0123456789abcdef
    colours=$colours$colours$colours$colours$colours$colours$colours$colours$colours
    for r in $(seq 0 127); do echo "${colours:$((r % 16)):128}"; done
    echo
    printf '__meta:notes\nfirst line\nsecond line\n'
} >"$src/t.rk"
"$cartconv" "$src/t.rk" "$src/p.rk.png" >/dev/null || fail "cartconv could not make p.rk.png"
cp "$src/p.rk.png" "$src/pngcart.rk"
"$cartconv" "$src/t.rk" "$src/r.rk.rom" >/dev/null || fail "cartconv could not make r.rk.rom"
printf '%s\n' "$probe" >"$src/s.lua"
{ printf '%s\nversion 43\n__lua__\n%s\n-- ' "$head" "$probe"; head -c 66000 /dev/zero | tr '\0' x; echo; } >"$src/c.rk"
{
    printf '%s\n' "$probe"
    awk 'BEGIN { for (i = 0; i < 2000; i++) print "-- line " i " of a script longer than the code limit" }'
} >"$src/big.lua"
{ cat "$src/r.rk.rom"; head -c 7232 /dev/zero; } >"$src/big.rk.rom"
{ cat "$src/t.rk"; for i in $(seq 2 17); do printf '__meta:n%d\nline\n' "$i"; done; } >"$src/m.rk"
{ cat "$src/t.rk"; echo "__meta:big"; awk 'BEGIN { for (i = 0; i < 300; i++) printf "%0999d\n", 0 }'; } >"$src/mb.rk"
# Map rows 32-63 in the map section, row 32 of 2s: the player's load moves them into the sprites.
{
    printf '%s\nversion 43\n__lua__\n%s\n__map__\n' "$head" "$probe"
    awk 'BEGIN { for (r = 0; r < 41; r++) {
        line = sprintf("%0256d", 0); if (r == 32) gsub(/0/, "2", line); print line } }'
} >"$src/syn.rk"
printf '%s\nversion 99\n__lua__\n%s\n' "$head" "$probe" >"$src/v.rk.rom"
cp "$src/v.rk.rom" "$src/v.lua"
printf 'notes of the user\n' >"$src/n.rk"
# A PNG cart cut short: its header gives a cart picture's size, its data does not decode.
head -c 1500 "$src/p.rk.png" >"$src/d.rk.rom"

# ---- cartconv and mkdatapod. Columns: the file; what cartconv and mkdatapod say when it is
# refused (said after "could not read ... (", "_" a blank), or "-" when both take it; what cartconv
# writes (a text cart; for some rows a PNG cart too).
while read -r file reason outs; do
    [ -z "$file" ] || [ "${file:0:1}" = "#" ] && continue
    in=$src/$file
    reason=${reason//_/ }
    cell=$work/cell_$file
    mkdir -p "$cell/pod" "$cell/ref"
    want=
    for out in $outs; do
        cells=$((cells + 1))
        run "cartconv $file $out" "$cartconv" "$in" "$cell/$out"
        if [ "$reason" != - ]; then
            [ "$status" = 1 ] || fail "cartconv $file: status $status, expected 1"
            [ -e "$cell/$out" ] && fail "cartconv $file: $out was written"
            case $reason in
            "made by a later version" | "not a cart" | "code over the limit (text)")
                said "cartconv $file" "cartconv: could not read a cart from $in (${reason% (text)})" ;;
            *) said "cartconv $file" "cartconv: could not read all of $in ($reason), so $cell/$out is not written" ;;
            esac
            continue
        fi
        [ "$status" = 0 ] || { fail "cartconv $file $out: status $status: $(cat "$work/out")"; continue; }
        [ -n "$want" ] || want=$(digest "$in")
        got=$(digest "$cell/$out")
        [ "$got" = "$want" ] || fail "cartconv $file $out: plays with $got, the file with $want"
        case $out in *.png) continue ;; esac
        judged "cartconv $file $out" "$in" "$cell/$out" --copy
        case $out in *.rom) continue ;; esac
        # A label or meta sections read are in the copy.
        case $file in t.rk | p.rk.png | pngcart.rk)
            label=$(section label "$cell/$out")
            [ -n "$label" ] && [ "$label" = "$(section label "$src/t.rk")" ] ||
                fail "cartconv $file $out: the label is not the cart's" ;;
        esac
        [ "$file" != t.rk ] || [ "$(section meta "$cell/$out")" = "$(section meta "$in")" ] ||
            fail "cartconv $file: meta sections lost"
    done
    # mkdatapod ships the image of the text cart cartconv wrote, put under the same name.
    cells=$((cells + 1))
    run "mkdatapod $file" "$mkdatapod" "$assets" "$cell/pod/p.pod" "$in"
    if [ "$reason" != - ]; then
        [ "$status" = 1 ] || fail "mkdatapod $file: status $status, expected 1"
        [ -e "$cell/pod/p.pod" ] && fail "mkdatapod $file: the pod was written"
        grep -qF "$in: could not read" "$work/out" && grep -qF "(${reason% (text)})" "$work/out" ||
            fail "mkdatapod $file: the reason is not said: $(cat "$work/out")"
        continue
    fi
    [ "$status" = 0 ] || { fail "mkdatapod $file: status $status: $(cat "$work/out")"; continue; }
    cp "$cell/out.rk" "$cell/ref/$file"
    run "mkdatapod $file, text copy" "$mkdatapod" "$assets" "$cell/pod/ref.pod" "$cell/ref/$file"
    cmp -s "$cell/pod/p.pod" "$cell/pod/ref.pod" || fail "mkdatapod $file: not the image of the cart read"
done <<'EOF'
# file       reason                         outs
t.rk         -                              out.rk out.rk.png
p.rk.png     -                              out.rk
pngcart.rk   -                              out.rk
r.rk.rom     -                              out.rk
s.lua        -                              out.rk
syn.rk       -                              out.rk out.rk.png out.rk.rom
c.rk         code_over_the_limit_(text)     out.rk
big.lua      code_over_the_limit            out.rk
big.rk.rom   File_too_large                 out.rk
m.rk         meta_data_over_the_limit       out.rk
mb.rk        meta_data_over_the_limit       out.rk
v.rk.rom     made_by_a_later_version        out.rk
v.lua        made_by_a_later_version        out.rk
n.rk         not_a_cart                     out.rk
d.rk.rom     not_a_cart                     out.rk
EOF

# ---- cstore in the player, into H/cstore/NAME: fails with the file kept, or writes what plays
# as the file did (here the stored bytes fall outside the cart: a pure write-back).
for file in big.lua big.rk.rom m.rk v.rk.rom v.lua syn.rk pngcart.rk; do
    cells=$((cells + 1))
    h=$work/h_$file
    mkdir -p "$h/cstore"
    cp "$src/$file" "$h/cstore/$file"
    printf 'printh("cstore "..cstore(0x4300,0x4300,4,"%s"))\n' "$file" >"$h/c.lua"
    printf 'printh("reload "..reload(0,0,4,"%s"))\n' "$file" >>"$h/c.lua"
    run "cstore $file" "$ruma7" -x "$h/c.lua" -home "$h"
    # reload takes what the readers take: a refused file gives nothing.
    case $file in v.*) said "reload $file" "reload 0" ;; *) said "reload $file" "reload 4" ;; esac
    case $file in
    syn.rk | pngcart.rk)
        said "cstore $file" "cstore 4"
        want=$(digest "$src/$file")
        got=$(digest "$h/cstore/$file")
        [ "$got" = "$want" ] || fail "cstore $file: plays with $got, the file with $want"
        judged "cstore $file" "$src/$file" "$h/cstore/$file"
        # Nothing changed: the PNG at a text cart's name stays as it is.
        [ "$file" = pngcart.rk ] && { cmp -s "$h/cstore/$file" "$src/$file" || fail "cstore $file: the file changed"; } ;;
    *)
        said "cstore $file" "cstore 0"
        cmp -s "$h/cstore/$file" "$src/$file" || fail "cstore $file: the file changed"
        grep -qF "cstore failed: could not read $h/cstore/$file (" "$work/out" ||
            fail "cstore $file: no \"could not read\" line: $(cat "$work/out")" ;;
    esac
done
# The player's load: a later version is refused whatever its name, never run as another form.
for file in v.rk.rom v.lua; do
    cells=$((cells + 1))
    run "load $file" "$ruma7" -x "$src/$file" -home "$work/home"
    [ "$status" = 1 ] || fail "load $file: status $status, expected 1"
    said "load $file" "could not load $src/$file (made by a later version)"
    grep -qE 'digest|syntax|error' "$work/out" && fail "load $file: the file was run: $(cat "$work/out")"
done

[ "$failed" = 0 ] && echo "read_whole: $cells cells ok"
exit $failed
