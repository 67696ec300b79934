#!/bin/bash
# What carts and hostile settings may do to the player's files, end to end through the player in
# execution mode with a fresh home folder:
#   files_run.sh RUMA7 CART_DIR CASE   (SHOW=1 prints the output always)
# CASE: cstore (patch names and links in cstore/), links (links in the root folder), flood (the
# log's size limit), fail (failed writes on standard error), config (config.txt written whole and
# clamped), nohome (no HOME and no -home), fifo (a FIFO as the cart, with and without a writer),
# fifo_outputs (FIFOs as output names), stale (temporaries left by earlier runs), backups (saves
# over the user's files, each kept whole in backup/, or refused and said when it cannot be; a
# loop of backups keeps one copy of each version of a cart, whatever the stamps say), unchanged (a
# cart that saves itself and changes nothing is given back byte for byte).
set -u
binary=$1 carts=$2 case=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir -p "$home" "$work/outside" "$work/run"
echo "keep me" >"$work/outside/victim.rk"
echo "secret" >"$work/outside/secret.txt"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "$*"; failed=1; }
# run CART [ARGS...]: the player in execution mode from $work/run; output in $work/out and
# $work/err, status in $status.
run() {
    local cart=$1
    shift
    (cd "$work/run" && timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$cart" -x -home "$home" "$@" \
        >"$work/out" 2>"$work/err")
    status=$?
}
checked_run() {
    run "$@"
    [ "$status" = 0 ] || fail "exit status $status, expected 0"
    grep -q '^fail' "$work/out" && fail "the cart reported failures"
    grep -q '^ok done' "$work/out" || fail "the cart did not finish"
}
same() { cmp -s "$1" "$2" || fail "$1 changed"; }
config_value() { grep -E "^$1 " "$home/config.txt" | head -1 | cut -d' ' -f2-; }

case $case in
cstore)
    patch=$home/cstore/__0123456789abcdef0123456789abcdef01234567.rk
    mkdir -p "$home/cstore/sub"
    cp "$carts/sprite_map.rk" "$patch"
    cp "$patch" "$work/patch.orig"
    ln -s "$patch" "$home/cstore/patch_link.rk"
    ln -s "$work/outside" "$home/cstore/outside"
    ln -s "$work/nowhere/x.rk" "$home/cstore/dangling.rk"
    checked_run "$carts/files_cstore.lua"
    same "$patch" "$work/patch.orig"
    [ -e "$work/outside/x.rk" ] && fail "cstore wrote through a link out of its folder"
    [ -e "$work/nowhere" ] && fail "cstore followed a dangling link"
    [ -f "$home/cstore/plain.rk" ] || fail "no plain.rk in cstore/"
    [ -f "$home/cstore/sub/__inner.rk" ] || fail "no sub/__inner.rk in cstore/"
    [ -z "$(find "$home/cstore" -name '*name.rk' -o -name 'esc*' -o -name 'del*')" ] ||
        fail "a name with a control character was written"
    ;;
links)
    mkdir -p "$home/carts/bad"$'\r'"name"
    ln -s "$work/outside" "$home/carts/out"
    ln -s "$work/outside/victim.rk" "$home/carts/victim.rk"
    cp -r "$work/outside" "$work/outside.orig"
    checked_run "$carts/files_links.lua"
    diff -r "$work/outside" "$work/outside.orig" >/dev/null || fail "the folder outside the root changed"
    [ -f "$home/carts/after_cd.rk" ] || fail "a cd through a link or a bad name moved the current folder"
    [ -f "$home/carts/inside.rk" ] || fail "no inside.rk in the root folder"
    [ -z "$(find "$home" -name 'bad*' -type d ! -name "bad"$'\r'"name")$(ls -A "$home/carts/bad"$'\r'"name")" ] ||
        fail "a name with a control character was made or entered"
    ;;
flood)
    # A home folder with a long path makes each of the cart's log lines (which name the output
    # file) about 500 bytes long: a few thousand calls fill the log, and the run stays cheap.
    home=$work/$(printf 'h%.0s' {1..140})/$(printf 'o%.0s' {1..140})/$(printf 'm%.0s' {1..140})/home
    mkdir -p "$home"
    checked_run "$carts/files_flood.lua"
    log=$(stat -c %s "$home/log.txt")
    # The limit is 4 MiB; the last line saying so, and the exit steps, are not counted.
    [ "$log" -le $((4 * 1024 * 1024 + 4096)) ] || fail "log.txt holds $log bytes"
    grep -q "size limit" "$home/log.txt" || fail "log.txt does not say that it stopped"
    flood=$(find "$home/appdata" -name flood.rkl)
    [ "$(wc -c <"$flood")" = 20000 ] || fail "flood.rkl holds $(wc -c <"$flood") bytes"
    ;;
fail)
    # The home folder's name holds C1 controls, a stray byte 0x9b and U+009B (C2 9B): the lines
    # show them as escapes (at is the home folder so shown, as a pattern), as they show those of
    # the names the cart gives.
    home=$work/h$'\x9b'o$'\xc2\x9b'me at="$work/h\\\\x9bo\\\\xc2\\\\x9bme"
    mkdir -p "$home/appdata/ruma-7/dir.rkl"
    echo "not a folder" >"$home/cdata"
    # -export under a device name is refused with the true reason; a run of its own, whose lines
    # are checked with the cart's. A cstore into a device name where a cart is could not read it.
    run "$carts/export_sounds.rk" -export nul.wav
    [ "$status" = 1 ] || fail "-export nul.wav: exit status $status, expected 1"
    mv "$work/err" "$work/err_export"
    mv "$home/log.txt" "$work/log_export"
    mkdir -p "$home/cstore"
    cp "$carts/sprite_map.rk" "$home/cstore/con.rk"
    checked_run "$carts/files_fail.lua"
    same "$home/cstore/con.rk" "$carts/sprite_map.rk"
    cat "$work/err_export" >>"$work/err"
    # Each failed write's line on standard error (an extended regular expression), with the file
    # and the reason; log.txt holds the same line.
    rows=("save failed: could not write /.*/nodir/x\.rk \(No such file or directory\)"
        "cstore failed: could not write /.*/nodir/x\.rk \(No such file or directory\)"
        "cartdata: could not write /.*/cdata/failing_data\.rkd\.txt \(Not a directory\)"
        "save failed: could not write -x\.rk \(Invalid argument\)"
        "save failed: could not write a\\\\nb\.rk \(Invalid argument\)"
        "printh: could not write $at/appdata/ruma-7/dir\.rkl \(Is a directory\)"
        "save failed: could not write a\\\\x9bb\\\\xc2\\\\x9bc\.rk \(Invalid argument\)"
        "cstore failed: could not write $at/cstore/nodir/a\\\\x9bb\\\\xc2\\\\x9bc\.rk \(No such file or directory\)"
        "save failed: could not write nul\.rk \(a name reserved for a device\)"
        "cstore failed: could not write $at/cstore/nul\.rk \(a name reserved for a device\)"
        "cstore failed: could not read $at/cstore/con\.rk \(a name reserved for a device\)"
        "printh: could not write $at/appdata/ruma-7/nul\.rkl \(a name reserved for a device\)"
        "printh: could not write $at/appdata/ruma-7/con\.rkl \(a name reserved for a device\)"
        "could not write $at/appdata/ruma-7/nul\.wav \(a name reserved for a device\)")
    for r in "${rows[@]}"; do
        grep -Eqx "$r" "$work/err" || fail "no line /$r/ on standard error"
        grep -Eqh "] $r\$" "$home/log.txt" "$work/log_export" || fail "no line /$r/ in log.txt"
    done
    # The append and the overwrite fail the same way: said once.
    [ "$(grep -c "^printh: could not write .*/dir\.rkl " "$work/err")" = 1 ] ||
        fail "the printh append and overwrite, failing the same way, are not said once"
    # No C1 control reaches a terminal raw: no byte 0x9b at all.
    LC_ALL=C grep -q $'\x9b' "$work/err" "$home/log.txt" "$work/log_export" &&
        fail "a C1 control went out raw"
    ;;
config)
    cat >"$home/config.txt" <<'CONFIG'
window_size 99999 -5
window_position -9999999 9999999
fullscreen_method 7
rmb_key 99999
sessions -3
volume 9999
gif_len 5000
tab_width 77
joystick_index 99
transform_screen 5
screenshot_scale -4
button_keys 9999 -4 44
CONFIG
    # Two lines that the loader reads whole, whose pairs together make a line it could not.
    for from in 100 200; do
        echo "map_scancodes $(for i in $(seq $from 2 $((from + 50))); do printf '%d=%d,' $i $((i + 1)); done)"
    done >>"$home/config.txt"
    # A root folder the player can list (its listing takes 255 characters) that a config line
    # cannot hold.
    long=$work/$(printf 'a%.0s' {1..100})/
    while [ ${#long} -lt 250 ]; do long+=b; done
    mkdir -p "$long"
    checked_run "$carts/files_plain.lua" -root_path "$long"
    [ "$(config_value window_size)" = "16384 0 // window width, height" ] || fail "window_size $(config_value window_size)"
    [ "$(config_value fullscreen_method | cut -d' ' -f1)" = 2 ] || fail "fullscreen_method $(config_value fullscreen_method)"
    [ "$(config_value rmb_key | cut -d' ' -f1)" = 511 ] || fail "rmb_key $(config_value rmb_key)"
    [ "$(config_value volume)" = 256 ] || fail "volume $(config_value volume)"
    [ "$(config_value gif_len)" = 120 ] || fail "gif_len $(config_value gif_len)"
    [ "$(config_value tab_width)" = 4 ] || fail "tab_width $(config_value tab_width)"
    [ "$(config_value joystick_index)" = 7 ] || fail "joystick_index $(config_value joystick_index)"
    [ "$(config_value transform_screen)" = 0 ] || fail "transform_screen $(config_value transform_screen)"
    [ "$(config_value screenshot_scale)" = 1 ] || fail "screenshot_scale $(config_value screenshot_scale)"
    [ "$(config_value button_keys)" = "511 0 44 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " ] ||
        fail "button_keys $(config_value button_keys)"
    [ "$(config_value map_scancodes)" = "" ] || fail "map_scancodes $(config_value map_scancodes)"
    grep -qE "^root_path $" "$home/config.txt" || fail "root_path $(config_value root_path)"
    grep -q "scancode map is too long" "$home/log.txt" || fail "the dropped scancode map is not logged"
    grep -q "root_path cannot be kept" "$home/log.txt" || fail "the dropped root path is not logged"
    awk 'length > 254 { exit 1 }' "$home/config.txt" || fail "config.txt has a line the loader cannot read"
    # A write that fails (a file-size limit) leaves config.txt whole and no temporary behind.
    cp "$home/config.txt" "$work/config.orig"
    (
        trap '' XFSZ
        ulimit -f 2
        run "$carts/files_plain.lua"
        exit $status
    )
    [ $? = 0 ] || fail "exit status under the size limit"
    [ "$(stat -c %s "$work/config.orig")" -gt 2048 ] || fail "config.txt is too small for this test"
    same "$home/config.txt" "$work/config.orig"
    [ -z "$(find "$home" -name '*.tmp')" ] || fail "temporaries left: $(find "$home" -name '*.tmp')"
    ;;
nohome)
    (cd "$work/run" && env -u HOME timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$carts/files_plain.lua" -x \
        >"$work/out" 2>"$work/err")
    status=$?
    [ "$status" = 1 ] || fail "exit status $status, expected 1"
    grep -q "HOME is not set" "$work/err" || fail "no message on standard error"
    [ -z "$(ls -A "$work/run")" ] || fail "files written in the working folder: $(ls -A "$work/run")"
    ;;
fifo)
    # The cart the user names may be a pipe: read once, whole, when its writer comes.
    mkfifo "$work/run/game.lua"
    cat "$carts/files_plain.lua" >"$work/run/game.lua" &
    checked_run "$work/run/game.lua"
    wait
    # With no writer the player waits for one, and a stop signal ends the wait at once. The
    # signal goes once the player waits in the FIFO's open (the kernel names the wait).
    (cd "$work/run" && exec ${RUMA7_EMULATOR:-} "$binary" "$work/run/game.lua" -x -home "$home" >"$work/out" 2>&1) &
    player=$!
    for _ in $(seq 600); do
        [ "$(cat /proc/$player/wchan 2>/dev/null)" = wait_for_partner ] && break
        kill -0 "$player" 2>/dev/null || break
        sleep 0.1
    done
    [ "$(cat /proc/$player/wchan 2>/dev/null)" = wait_for_partner ] ||
        fail "the player did not wait in the FIFO cart's open"
    kill -TERM "$player"
    for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$player" 2>/dev/null; then
        fail "the player waiting on a FIFO cart ran on 10 s after SIGTERM"
        kill -KILL "$player"
    fi
    wait "$player"
    status=$?
    [ "$status" = 143 ] || fail "exit status $status after SIGTERM, expected 143"
    ;;
fifo_outputs)
    # Each output name a cart or -export can reach, made a FIFO, is refused at once like a file
    # that cannot be written, and the FIFO stays: the player never waits in its open for a reader
    # (status 124 or 137: it did), nor writes into one that has a reader.
    out=$home/appdata/ruma-7
    # name in the output folder | files_fifo.lua's row, or -export NAME | what says so, '&' between
    # ("out:" a line of standard output, "err:" a line of standard error, "log:" a line of log.txt;
    # none: the status line or the console screen, which only a window shows)
    nxio="(No such device or address)"
    rows=("x.rkl|printh|err:printh: could not write $out/x.rkl $nxio"
        "x.rkl|printh, with a reader|err:printh: could not write $out/x.rkl $nxio"
        "shot.png|screen|log:vemo_save_png result: 79" "clip.gif|video|log:could not write $out/clip.gif"
        "sound.wav|audio|err:could not write $out/sound.wav $nxio"
        "fx3.wav|-export fx%d.wav|out:could not open file&err:could not write $out/fx3.wav $nxio")
    for r in "${rows[@]}"; do
        IFS='|' read -r name row says <<<"$r"
        rm -rf "$home" && mkdir -p "$out" && mkfifo "$out/$name"
        [[ $row == *reader ]] && exec 3<>"$out/$name"
        case $row in
        -export*)
            run "$carts/files_plain.lua" -export "${row#-export }"
            [ "$status" = 1 ] || fail "$row: exit status $status, expected 1"
            grep -q '^wrote' "$work/out" && fail "$row: a \"wrote\" line"
            ;;
        *)
            run "$carts/files_fifo.lua" -p "${row%%,*}"
            [ "$status" = 0 ] || fail "$row: exit status $status, expected 0"
            grep -q '^ok done' "$work/out" || fail "$row: the cart did not finish"
            left=$(find "$out" -mindepth 1 ! -name "$name")
            [ -z "$left" ] || fail "$row: written instead: $left"
            ;;
        esac
        [ -p "$out/$name" ] || fail "$row: $name is no longer a FIFO"
        IFS='&' read -ra said <<<"$says"
        for say in "${said[@]}"; do
            case $say in
            out:*) grep -qxF "${say#out:}" "$work/out" || fail "$row: no \"${say#out:}\" line" ;;
            err:*) grep -qxF "${say#err:}" "$work/err" || fail "$row: no \"${say#err:}\" on standard error" ;;
            log:*) grep -qF "${say#log:}" "$home/log.txt" || fail "$row: no \"${say#log:}\" in log.txt" ;;
            esac
        done
        if [[ $row == *reader ]]; then
            read -r -t 0 -u 3 && fail "$row: the FIFO was written to"
            exec 3<&-
        fi
    done
    # A player that runs on past its refused write ends at a stop signal, as always.
    rm -rf "$home" && mkdir -p "$out" && mkfifo "$out/x.rkl"
    (cd "$work/run" && exec ${RUMA7_EMULATOR:-} "$binary" "$carts/files_fifo.lua" -x -home "$home" -p wait \
        >"$work/out" 2>"$work/err") &
    pid=$!
    for _ in $(seq 600); do
        grep -q '^ok waiting' "$work/out" && break
        sleep 0.1
    done
    grep -q '^ok waiting' "$work/out" || fail "wait: the cart did not get past its printh"
    kill -TERM $pid
    for _ in $(seq 600); do
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $pid 2>/dev/null; then
        fail "wait: still running 60 s after SIGTERM"
        kill -KILL $pid
    fi
    wait $pid
    status=$?
    [ "$status" = 0 ] || fail "wait: exit status $status after SIGTERM, expected 0"
    ;;
stale)
    mkdir -p "$home/cstore" "$home/carts" "$home/cdata" "$home/backup" "$home/appdata/ruma-7" "$home/desktop"
    old=$(date -d '2 hours ago' '+%Y%m%d%H%M')
    # Gone: the player's temporaries ("<name>.ruma7-<pid>.tmp") of processes that are gone, and an
    # old one of a live process.
    gone=(config.txt.ruma7-999999.tmp cstore/x.rk.ruma7-999998.tmp cdata/y.rkd.txt.ruma7-999997.tmp
        backup/z.rk.ruma7-999996.tmp carts/old.rk.ruma7-1.tmp appdata/ruma-7/x.rkl.ruma7-999992.tmp
        desktop/shot.png.ruma7-999991.tmp)
    for f in "${gone[@]}"; do
        echo x >"$home/$f"
    done
    touch -t "$old" "$home/carts/old.rk.ruma7-1.tmp"
    # Kept: a live process's fresh one, a folder and a link of the form, and names without the
    # mark: the user's files, however much they look like a temporary, and so the temporaries of
    # older versions too, old or of processes that are gone.
    kept=(carts/live.rk.ruma7-1.tmp carts/draft.2024.tmp carts/notes.1.tmp cdata/y.rkd.txt.999997.tmp
        config.txt.999999.tmp carts/old.rk.1.tmp carts/notes.tmp carts/a.b.tmp carts/.1.tmp
        carts/.ruma7-999993.tmp appdata/ruma-7/notes.1.tmp desktop/notes.1.tmp)
    for f in "${kept[@]}"; do
        echo x >"$home/$f"
    done
    touch -t "$old" "$home/carts/old.rk.1.tmp" "$home"/{carts,appdata/ruma-7,desktop}/notes.1.tmp
    mkdir "$home/carts/dir.ruma7-999995.tmp"
    ln -s "$work/outside/victim.rk" "$home/carts/link.ruma7-999994.tmp"
    touch -h -t "$old" "$home/carts/link.ruma7-999994.tmp"
    checked_run "$carts/files_plain.lua" -desktop "$home/desktop"
    for f in "${gone[@]}"; do
        [ -e "$home/$f" ] && fail "$f was not removed"
    done
    for f in "${kept[@]}" carts/dir.ruma7-999995.tmp carts/link.ruma7-999994.tmp outside/victim.rk; do
        [ -e "$home/$f" ] || [ -e "$work/$f" ] || fail "$f was removed"
    done
    grep -q "removed a temporary" "$home/log.txt" || fail "the removals are not logged"
    ;;
backups)
    # The cart's backups in a loop, in one run: over the cart unchanged every call succeeds and one
    # copy is kept, though another backup of it is stamped ahead of the clock (a copied folder, a
    # board without a clock); over a cart changed before each call and back, one of each version.
    # The cart spends most of its time waiting for its frames: it runs beside the rows below, in a
    # home and a working folder of its own.
    (
        work=$work/loop home=$work/loop/home failed=0
        mkdir -p "$work/run" "$home/carts" "$home/backup"
        ahead=$home/backup/29991231_235959_files_backups.lua
        printf 'ruma-7 cartridge // a later day\n' >"$ahead"
        checked_run "$carts/files_backups.lua" -p "backup()*1000 changed()*60"
        grep -q 'failed' "$work/err" && fail "loops: a backup failed: $(head -n 1 "$work/err")"
        for r in "files_backups*.lua|2" "self*.rk|2"; do
            IFS='|' read -r name count <<<"$r"
            made=$(cd "$home/backup" && ls -A -- *_$name 2>/dev/null | tr '\n' ' ')
            [ "$(echo $made | wc -w)" = "$count" ] ||
                fail "loops: $(echo $made | wc -w) backups of $name [$(echo $made | cut -c1-200)], expected $count"
        done
        [ "$(cat "$ahead")" = 'ruma-7 cartridge // a later day' ] || fail "loops: the backup ahead of the clock changed"
        exit $failed
    ) &
    loop=$!
    # The user's files in carts/ | the cart's saves, in one second | the backups they make. Each
    # backup takes a name of its own, the number before the whole extension, even within one
    # second and for files of one name in two folders; a name near the longest a folder holds
    # (the backup's own a stamp longer) is backed up too.
    long=$(printf 'a%.0s' $(seq 227)).rk
    rows=("a.rk|a.rk b.rk a.rk|2" "a.rk sub/a.rk|a.rk sub/a.rk|2" "$long|$long|1")
    for r in "${rows[@]}"; do
        IFS='|' read -r files saves count <<<"$r"
        rm -rf "$home" && mkdir -p "$home/carts"
        for f in $files; do
            mkdir -p "$(dirname "$home/carts/$f")"
            printf 'ruma-7 cartridge // the user'"'"'s %s\n' "$f" >"$home/carts/$f"
            cp "$home/carts/$f" "$work/user_${f//\//_}"
        done
        checked_run "$carts/files_backups.lua" -p "$saves"
        made=$(ls -A "$home/backup" | tr '\n' ' ')
        [ "$(echo $made | wc -w)" = "$count" ] || fail "$saves: backups [$made], expected $count"
        for b in $made; do
            [[ $b =~ ^[0-9]{8}_[0-9]{6}_a+(_[0-9]+)?\.rk$ ]] || fail "$saves: a backup named $b"
        done
        # Made in one second, the second backup of a.rk took the first number.
        [ "$count" = 1 ] || [[ $made =~ _a_1\.rk ]] || fail "$saves: no numbered backup among [$made]"
        for f in $files; do
            kept=0
            for b in "$home"/backup/*; do cmp -s "$b" "$work/user_${f//\//_}" && kept=1; done
            [ "$kept" = 1 ] || fail "$saves: the user's $f is not in backup/"
        done
        left=$(find "$home" -name '*.tmp')
        [ -z "$left" ] || fail "$saves: temporaries left: $left"
    done
    # What stands at backup/ or at the user's a.rk | the cart's saves | the line standard error and
    # log.txt give (an extended regular expression). A save refused for its backup names the
    # backup folder when no file can be made in it, else the backup it could not write, or the
    # file it could not read to copy, with that reason; a.rk stays as it was. backup() names its
    # backup the same way. The player runs as the user nobody when root, where the rows need a
    # plain user; a file-size limit stands in for a full disk.
    as_nobody=()
    [ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    mkdir -p "$work/bin" && chmod 755 "$work"
    cp "$binary" "$(dirname "$binary")/data.pod" "$carts/files_backups.lua" "$work/bin/"
    chmod -R a+rX "$work/bin" "$work/run"
    b=$home/backup
    rows=("file|a.rk|save failed: could not write $b/ \(Not a directory\)"
        "fifo|a.rk|save failed: could not write $b/ \(Not a directory\)"
        "dangling|a.rk|save failed: could not write $b/ \(No such file or directory\)"
        "read-only|a.rk|save failed: could not write $b/ \(Permission denied\)"
        "full|a.rk|save failed: could not write $b/[0-9]{8}_[0-9]{6}_a\.rk \(File too large\)"
        "unreadable|a.rk|save failed: could not read $home/carts/a\.rk \(Permission denied\)"
        "file|backup()|backup failed: could not write $b/ \(Not a directory\)")
    for r in "${rows[@]}"; do
        IFS='|' read -r what saves line <<<"$r"
        rm -rf "$home" && mkdir -p "$home/carts"
        { echo "ruma-7 cartridge // the user's a.rk" && head -c 200000 /dev/zero | tr '\0' '-'; } >"$home/carts/a.rk"
        cp "$home/carts/a.rk" "$work/user_a.rk"
        wrap=()
        case $what in
        file) echo "not a folder" >"$b" ;;
        fifo) mkfifo "$b" ;;
        dangling) ln -s "$work/nowhere" "$b" ;;
        read-only) mkdir -m 555 "$b" ;;
        full) wrap=(prlimit --fsize=65536 --) ;;
        unreadable) chmod 200 "$home/carts/a.rk" ;;
        esac
        case $what in read-only | unreadable)
            chown -R 65534:65534 "$home" 2>/dev/null
            wrap=("${as_nobody[@]}") ;;
        esac
        (cd "$work/run" && trap '' XFSZ && exec timeout -k 5 120 "${wrap[@]}" ${RUMA7_EMULATOR:-} \
            "$work/bin/$(basename "$binary")" "$work/bin/files_backups.lua" -x -home "$home" -p "$saves") \
            >"$work/out" 2>"$work/err"
        status=$?
        [ "$status" = 0 ] || fail "$what, $saves: exit status $status, expected 0"
        grep -q '^ok done' "$work/out" || fail "$what, $saves: the cart did not finish"
        grep -Eqx "$line" "$work/err" || fail "$what, $saves: no line /$line/ on standard error"
        grep -Eq "] $line\$" "$home/log.txt" || fail "$what, $saves: no line /$line/ in log.txt"
        chmod 600 "$home/carts/a.rk"
        same "$home/carts/a.rk" "$work/user_a.rk"
        left=$(find "$home" -name '*.tmp')
        [ -z "$left" ] || fail "$what, $saves: temporaries left: $left"
    done
    wait $loop || failed=1
    ;;
unchanged)
    # Its code ends in a separator and an empty line: the empty code tab after it is the code's too.
    printf 'ruma-7 cartridge // tabs\nversion 43\n__lua__\nsave() printh("saved")\n-->8\n\n__gfx__\n12\n' >"$work/run/t.rk"
    cp "$work/run/t.rk" "$work/t.rk.orig"
    run t.rk
    [ "$status" = 0 ] || fail "exit status $status, expected 0"
    grep -qx saved "$work/out" || fail "the cart did not save"
    same "$work/run/t.rk" "$work/t.rk.orig"
    ;;
*)
    echo "files_run.sh: unknown case $case"
    exit 2
    ;;
esac
if [ "$failed" = 1 ] || [ "${SHOW:-0}" = 1 ]; then
    echo "---- standard output"
    head -c 20000 "$work/out"
    echo "---- standard error"
    head -c 20000 "$work/err"
fi
exit $failed
