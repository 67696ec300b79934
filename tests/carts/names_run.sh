#!/bin/bash
# What a file is, is read from its own name, never from the folders it lies in: one table of
# (folder, given name) -> (file written, its form, what reads it back) run end to end through the
# player, cartconv and mkdatapod, with folders named like carts, sounds and markers (x.rk, r.rkl,
# my.roms, a.png, x.lua, hx.wav, hx.raw, h%d, h%20, rr@clip) and a plain folder as the control.
# Forms are told by others: ImageMagick's identify (PNG), soxi (WAV), the text cart's header line
# and the ROM image's 32768 bytes.
# What a save over the cart's own file and a text copy wrote is judged by the readers' oracle
# (oracle_judge), which reads it without the player.
#   names_run.sh RUMA7 CARTCONV MKDATAPOD ASSETS_DIR CART_DIR JUDGE   (SHOW=1 prints each run's output)
set -u
binary=$1 cartconv=$2 mkdatapod=$3 assets=$4 carts=$5 judge=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "$*"; failed=1; }

# run NAME COMMAND...: output (standard error too) in $work/out, status in $status.
run() {
    local name=$1
    shift
    (cd "$work" && timeout -k 5 120 "$@" >"$work/out" 2>&1)
    status=$?
    [ "${SHOW:-0}" = 1 ] && { echo "---- $name: $* (status $status)"; cat "$work/out"; }
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "$name: sanitizer report"
}
# wrap: what a row runs the player under (the user nobody, for a file root could read).
wrap=()
play() { run "$1" "${wrap[@]}" ${RUMA7_EMULATOR:-} "$binary" "${@:2}"; }
said() { grep -qxF "$2" "$work/out" || fail "$1: no line \"$2\" in: $(head -c 600 "$work/out")"; }
# form FILE: png, text, wav or rom as others read it, other for anything else, none when missing.
form() {
    if [ ! -f "$1" ]; then echo none
    elif head -c 16 "$1" | grep -qx "ruma-7 cartridge"; then echo text
    elif [ "$(identify -format %m "$1" 2>/dev/null)" = PNG ]; then echo png
    elif [ "$(soxi -t "$1" 2>/dev/null)" = wav ]; then echo wav
    elif [ "$(stat -c %s "$1")" = 32768 ]; then echo rom
    else echo other; fi
}
# judged ROW ORIGINAL WRITTEN [ARGS...]: the oracle finds nothing of ORIGINAL lost in WRITTEN.
judged() {
    "$judge" "$2" "$2" "$3" "${@:4}" >"$work/judged" 2>&1 ||
        fail "$1: $(head -c 600 "$work/judged")"
}
is_form() { # is_form ROW FILE FORM
    local got
    got=$(form "$2")
    [ "$got" = "$3" ] || fail "$1: ${2#"$work/"} holds $got, expected $3"
}

# The carts the rows start from: the table's cart as a text cart, a ROM file and two PNG carts (one
# under a name that ends in ".rk"), a cart of a later version and a file that is no cart.
mkdir -p "$work/src"
{ printf 'ruma-7 cartridge // names\nversion 43\n__lua__\n'; cat "$carts/names_cart.lua"; } >"$work/src/game.rk"
for made in g.rk.rom pic.rk.png; do
    "$cartconv" "$work/src/game.rk" "$work/src/$made" >/dev/null || fail "cartconv could not make $made"
done
cp "$work/src/pic.rk.png" "$work/src/x.png.rk"
printf 'ruma-7 cartridge // names\nversion 99\n__lua__\nprinth("loaded")\n' >"$work/src/v99.rk"
printf 'notes of the user\n' >"$work/src/notes.txt"
cp "$work/src/game.rk" "$work/src/t.png.rk" # a text cart whose name holds ".png"
repro='printh(peek(0)) poke(0, peek(0)+1) cstore(0,0,1)'

# Columns: op folder name written form back.
#   save: a running cart's save(NAME) with the per-user folder FOLDER (the root is FOLDER/carts/,
#     where a user's s.lua and pic.png must stay as they are); back: what -x WRITTEN prints.
#   clip: save(NAME) of a clipboard name without a clipboard: back, the reason it fails with.
#   cstore: cstore(0,0,1,NAME) into FOLDER/cstore/; back: what reload of NAME gives in a new run.
#     NAME - is the cart's own patch: a cart that counts its runs in it prints 0, then 1.
#   load: -x FOLDER/NAME: runs (back: what it prints) or refused ("could not load", status 1,
#     back the reason). A cart is at con.rk, a name reserved for a device.
#   chain: -x FOLDER/NAME, made as FORM says (refused by a reader, or something that is no cart),
#     beside WRITTEN, a cart that plays: the load ends at NAME with the reason back, WRITTEN never
#     run; or (back "back 0") NAME has no cart's form, no reader takes it and WRITTEN plays.
#   cartconv: src/game.rk to FOLDER/NAME; back: what -x WRITTEN prints. cartconv-in: FOLDER/NAME
#     to out.rk, refused.
#   mkdatapod: FOLDER/NAME as a further cart: the pod is the one the plain folder gives (same), or
#     refused; a PNG cart is read as one, whatever its name. What it ships is what the same cart
#     as a text cart under the same name gives; a text cart whose name holds ".png" is read as one.
#   export: -home FOLDER -export NAME, the files in FOLDER/appdata/ruma-7/; back: how many.
#   bbs: the cart at NAME ("@" is FOLDER's path: copy@/x lies in a folder tree that repeats it,
#     outside FOLDER) run with the per-user folder FOLDER prints its library id (back) and saves
#     itself: refused as a library cart (the file stays) or saved (it reads back 42).
# written: the file the row must find (- none); "_" in back stands for a blank.
# The rows run side by side, one for each processor this may use up to four (more only add the
# cost of starting programs at once), each in a subshell with a working folder of its own (its
# runs' output there, the sources shared through a link); their reports are printed in the
# table's order. The export rows after the first compare with its WAV: they start once it ended.
width=$(nproc)
[ "$width" -le 4 ] || width=4
rows=$work/rows
mkdir -p "$rows"
row=0 control_wav= control_pid=
while read -r op folder name written want back; do
    [ -z "$op" ] || [ "${op:0:1}" = "#" ] && continue
    row=$((row + 1))
    while [ "$(jobs -rp | wc -l)" -ge "$width" ]; do wait -n || true; done
    if [ "$op" = export ] && [ -n "$control_pid" ]; then
        wait "$control_pid"
    elif [ "$op" = export ]; then
        control_wav=$rows/$row/row$row/$folder/appdata/ruma-7/snd_0.wav
    fi
    (
    work=$rows/$row failed=0
    mkdir -p "$work" && ln -s ../../src "$work/src"
    back=${back//_/ }
    label="$op $folder/$name"
    dir=$work/row$row
    f=$dir/$folder
    mkdir -p "$f" "$dir/home"
    case $op in
    bbs)
        at=${name//@/$f}
        [ "${at:0:1}" = / ] || at=$dir/$at
        mkdir -p "$(dirname "$at")"
        cp "$work/src/game.rk" "$at"
        play "$label" "$at" -x -home "$f" -p bbs
        said "$label" "$back"
        if [ "$want" = refused ]; then
            cmp -s "$at" "$work/src/game.rk" || fail "$label: the library cart was written over"
        else
            judged "$label" "$work/src/game.rk" "$at" --changed 0:1
            play "$label, read back" "$at" -x -home "$f"
            said "$label, read back" "back 42"
        fi
        ;;
    save)
        mkdir -p "$f/carts"
        echo "user script" >"$f/carts/s.lua"
        cp "$work/src/pic.rk.png" "$f/carts/pic.png"
        play "$label" "$carts/names_cart.lua" -x -home "$f" -p "save $name"
        [ "$status" = 0 ] || fail "$label: exit status $status"
        is_form "$label" "$f/$written" "$want"
        [ "$(cat "$f/carts/s.lua")" = "user script" ] || fail "$label: the user's s.lua was written over"
        cmp -s "$f/carts/pic.png" "$work/src/pic.rk.png" || fail "$label: the user's pic.png was written over"
        play "$label, read back" "$f/$written" -x -home "$f"
        said "$label, read back" "$back"
        ;;
    clip)
        # The clipboard marker as the whole name: without a clipboard (no display) the save fails
        # and says why.
        play "$label" "$carts/names_cart.lua" -x -home "$f" -p "save $name"
        said "$label" "save failed: could not write $name ($back)"
        grep -q "saved to clipboard" "$work/out" && fail "$label: a save said done: $(cat "$work/out")"
        ;;
    cstore)
        if [ "$name" = - ]; then
            echo "$repro" >"$dir/count.lua"
            play "$label" "$dir/count.lua" -x -home "$f"
            said "$label" 0
            play "$label, second run" "$dir/count.lua" -x -home "$f"
            said "$label, second run" 1
            is_form "$label" "$(find "$f/cstore" -maxdepth 1 -name '__*.rk' | head -1)" "$want"
        else
            play "$label" "$carts/names_cart.lua" -x -home "$f" -p "cstore $name"
            said "$label" "cstore 1"
            is_form "$label" "$f/$written" "$want"
            play "$label, read back" "$carts/names_cart.lua" -x -home "$f" -p "reload $name"
            said "$label, read back" "$back"
        fi
        ;;
    load)
        cp "$work/src/game.rk" "$f/game.rk"
        cp "$work/src/game.rk" "$f/.hidden.rk"
        cp "$work/src/game.rk" "$f/v1.2.rk"
        cp "$work/src/game.rk" "$f/con.rk"
        cp "$work/src/v99.rk" "$work/src/notes.txt" "$f/"
        play "$label" "$f/$name" -x -home "$dir/home"
        if [ "$want" = refused ]; then
            [ "$status" = 1 ] || fail "$label: exit status $status, expected 1"
            said "$label" "could not load $f/$name ($back)"
            grep -qE 'loaded|syntax|error' "$work/out" && fail "$label: the file was run: $(cat "$work/out")"
        else
            said "$label" "$back"
        fi
        ;;
    chain)
        # NAME refused for the reason FORM names, beside WRITTEN, a cart that plays: the load
        # ends at NAME with its reason, and the cart beside never runs.
        case $want in
        code) { printf 'ruma-7 cartridge // names\nversion 43\n__lua__\n'; head -c 70000 /dev/zero | tr '\0' a
                echo; } >"$f/$name" ;;
        huge) { printf 'ruma-7 cartridge // names\nversion 43\n__lua__\nprinth("loaded")\n__gfx__\n'
                yes 0000000000000000000000000000000000000000000000000000000000000000 | head -n 140000; } >"$f/$name" ;;
        script) { echo 'printh("loaded")'; yes -- "-- $(printf '%0120d' 0)" | head -n 70000; } >"$f/$name" ;;
        damaged) head -c "$(($(stat -c %s "$work/src/pic.rk.png") / 2))" "$work/src/pic.rk.png" >"$f/$name" ;;
        later) cp "$work/src/v99.rk" "$f/$name" ;;
        empty) : >"$f/$name" ;;
        notes) cp "$work/src/notes.txt" "$f/$name" ;;
        comment) { echo '-- my game'; cat "$work/src/game.rk"; } >"$f/$name" ;;
        folder) mkdir "$f/$name" ;;
        dangling) ln -s nowhere "$f/$name" ;;
        unreadable)
            cp "$work/src/game.rk" "$f/$name"
            chmod 000 "$f/$name"
            # Root reads any file: the player runs as the user nobody, in a home it owns.
            if [ "$(id -u)" = 0 ]; then
                chmod a+x "$rows" "${rows%/*}"
                chmod a+rx "$work"
                chown -R 65534:65534 "$dir/home"
                wrap=(setpriv --reuid=65534 --regid=65534 --clear-groups)
            fi ;;
        esac
        if [ "$(form "$f/$written")" != none ]; then :
        elif [ "${written%.png}" != "$written" ]; then cp "$work/src/pic.rk.png" "$f/$written"
        else cp "$work/src/game.rk" "$f/$written"; fi
        play "$label" "$f/$name" -x -home "$dir/home"
        wrap=()
        if [ "$back" = "back 0" ]; then
            [ "$status" = 0 ] || fail "$label: exit status $status: $(cat "$work/out")"
            said "$label" "$back"
        else
            [ "$status" = 1 ] || fail "$label: exit status $status, expected 1"
            said "$label" "could not load $f/$name ($back)"
            grep -qE 'loaded|back' "$work/out" && fail "$label: another file was run: $(cat "$work/out")"
        fi
        ;;
    cartconv)
        run "$label" "$cartconv" "$work/src/game.rk" "$f/$name"
        [ "$status" = 0 ] || fail "$label: exit status $status: $(cat "$work/out")"
        is_form "$label" "$f/$written" "$want"
        judged "$label" "$work/src/game.rk" "$f/$written" --copy
        play "$label, read back" "$f/$written" -x -home "$dir/home"
        said "$label, read back" "$back"
        ;;
    cartconv-in)
        cp "$work/src/v99.rk" "$work/src/notes.txt" "$f/"
        run "$label" "$cartconv" "$f/$name" "$dir/out.rk"
        [ "$status" = 1 ] || fail "$label: exit status $status, expected 1"
        grep -qF "cartconv: could not read a cart from $f/$name (" "$work/out" ||
            fail "$label: not refused: $(cat "$work/out")"
        [ -e "$dir/out.rk" ] && fail "$label: out.rk was written"
        ;;
    mkdatapod)
        mkdir -p "$dir/plain"
        cp "$work/src/$name" "$f/"
        cp "$work/src/$name" "$dir/plain/"
        run "$label" "$mkdatapod" "$assets" "$dir/p.pod" "$f/$name"
        if [ "$want" = refused ]; then
            [ "$status" = 1 ] || fail "$label: exit status $status, expected 1"
            [ -e "$dir/p.pod" ] && fail "$label: the pod was written"
        else
            [ "$status" = 0 ] || fail "$label: exit status $status: $(cat "$work/out")"
            run "$label, plain" "$mkdatapod" "$assets" "$dir/plain.pod" "$dir/plain/$name"
            [ "$status" = 0 ] || fail "$label, plain: exit status $status: $(cat "$work/out")"
            [ "$folder" = plain ] || cmp -s "$dir/p.pod" "$dir/plain.pod" ||
                fail "$label: not the pod the plain folder gives"
            # What was shipped: the image of the cart read, as the same cart as a text cart under
            # the same name gives it.
            mkdir -p "$dir/text"
            "$cartconv" "$work/src/$name" "$dir/text/copy.rk" >/dev/null && mv "$dir/text/copy.rk" "$dir/text/$name"
            run "$label, text copy" "$mkdatapod" "$assets" "$dir/text.pod" "$dir/text/$name"
            [ "$status" = 0 ] && cmp -s "$dir/p.pod" "$dir/text.pod" ||
                fail "$label: the pod does not ship the cart read: $(cat "$work/out")"
        fi
        ;;
    export)
        play "$label" "$carts/export_sounds.rk" -home "$f" -export "$name"
        [ "$status" = 0 ] || fail "$label: exit status $status: $(head -c 600 "$work/out")"
        out=$f/appdata/ruma-7
        if [ "$want" = raw ]; then
            # The samples of sfx 0 without a header: the control row's WAV less its 44 bytes.
            [ -f "$out/$written" ] && cmp -s "$out/$written" <(tail -c +45 "$control_wav") ||
                fail "$label: $written is not the samples of sfx 0"
        else
            is_form "$label" "$out/$written" "$want"
        fi
        [ "$(find "$f" -type f -name '*.wav' -o -type f -name '*.raw' | wc -l)" = "$back" ] ||
            fail "$label: $(find "$f" -type f -name '*.wav' -o -type f -name '*.raw' | wc -l) files written, expected $back"
        [ -n "$control_wav" ] || control_wav=$out/snd_0.wav
        ;;
    *) fail "unknown op $op" ;;
    esac
    echo "$failed" >"$rows/$row.failed"
    ) </dev/null >"$rows/$row.report" 2>&1 &
    [ "$op" = export ] && [ -z "$control_pid" ] && control_pid=$!
done <<'EOF'
# op        folder   name         written            form     back
bbs         x.rk        @/bbs/carts/mygame-7.rk      -                  refused  id_mygame-7
bbs         my.rkgames  @/bbs/carts/mygame-7.rk      -                  refused  id_mygame-7
bbs         bbs         copy@/bbs/carts/mygame-7.rk  -                  saved    id_nil
save        plain    plain        carts/plain.rk     text     back_42
save        my.roms  plain        carts/plain.rk     text     back_42
save        a.png    plain        carts/plain.rk     text     back_42
save        my.roms  v1.2.rk      carts/v1.2.rk      text     back_42
save        a.png    .hidden.rk   carts/.hidden.rk   text     back_42
save        r.rk     s.lua        carts/s.lua.rk     text     back_42
save        r.rkl    pic.png      carts/pic.rk.png   png      back_42
save        a.png    g.rom        carts/g.rk.rom     rom      back_42
save        rr@clip  g.rom        carts/g.rk.rom     rom      back_42
clip        plain    @clip        -                  -        no_clipboard
clip        rr@clip  @clip.png    -                  -        no_clipboard
cstore      plain    -            -                  text     -
cstore      my.roms  -            -                  text     -
cstore      a.png    -            -                  text     -
cstore      my.roms  plain.rk     cstore/plain.rk    text     reload_1_42
cstore      a.png    v1.2.rk      cstore/v1.2.rk     text     reload_1_42
cstore      rr@clip  g.rom        cstore/g.rom       rom      reload_1_42
load        plain    game         -                  runs     back_0
load        x.rk     game         -                  runs     back_0
load        r.rkl    v1.2         -                  runs     back_0
load        x.rk     .hidden      -                  runs     back_0
load        my.roms  v99.rk       -                  refused  made_by_a_later_version
load        x.lua    v99.rk       -                  refused  made_by_a_later_version
load        my.roms  notes.txt    -                  refused  not_a_cart
load        x.lua    notes.txt    -                  refused  not_a_cart
load        plain    con.rk       -                  refused  a_name_reserved_for_a_device
chain       plain    cb.rk        cb.rk.png          code     code_over_the_limit
chain       plain    cb.rk        cb.rk.png          huge     File_too_large
chain       plain    cb.rk        cb.rk.png          damaged  not_a_cart
chain       plain    cb.rk        cb.rk.png          later    made_by_a_later_version
chain       x.rk     game         game.rk            code     code_over_the_limit
chain       x.rk     game         game.rk            huge     File_too_large
chain       x.rk     game         game.rk            damaged  not_a_cart
chain       x.rk     game         game.rk            later    made_by_a_later_version
chain       plain    cb.rk        cb.rk.png          empty    not_a_cart
chain       plain    cb.rk        cb.rk.png          notes    not_a_cart
chain       plain    cb.rk        cb.rk.png          comment  not_a_cart
chain       plain    cb.rk        cb.rk.png          folder   Is_a_directory
chain       plain    cb.rk        cb.rk.png          dangling a_link_that_leads_nowhere
chain       plain    cb.rk        cb.rk.png          unreadable Permission_denied
chain       plain    cb.lua       cb.lua.rk          script   File_too_large
chain       plain    game         game.rk            notes    back_0
chain       plain    game         game.rk            folder   back_0
cartconv    plain    copy.rk      copy.rk            text     back_0
cartconv    my.roms  copy.rk      copy.rk            text     back_0
cartconv    a.png    copy.rk      copy.rk            text     back_0
cartconv    rr@clip  copy.rom     copy.rom           rom      back_0
cartconv-in my.roms  v99.rk       -                  refused  -
cartconv-in x.lua    notes.txt    -                  refused  -
mkdatapod   plain    game.rk      -                  same     -
mkdatapod   my.roms  game.rk      -                  same     -
mkdatapod   my.roms  v99.rk       -                  refused  -
mkdatapod   plain    x.png.rk     -                  same     -
mkdatapod   plain    t.png.rk     -                  same     -
export      plain    snd_%d.wav   snd_63.wav         wav      64
export      hx.raw   snd_%d.wav   snd_63.wav         wav      64
export      h%d      snd_%d.wav   snd_63.wav         wav      64
export      h%20     snd_%d.wav   snd_63.wav         wav      64
export      h%d      one.wav      one.wav            wav      1
export      hx.wav   snd.raw      snd.raw            raw      1
EOF
wait
for r in $(seq "$row"); do
    cat "$rows/$r.report"
    [ "$(cat "$rows/$r.failed" 2>/dev/null)" = 0 ] || failed=1
done
[ "$row" -gt 0 ] || fail "no rows ran"
exit $failed
