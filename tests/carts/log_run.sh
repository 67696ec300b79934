#!/bin/bash
# log.txt end to end through the player in execution mode: a cart's error report is in the log
# whole and as the player printed it (no '<' or '>' taken as the log's block markers, no length
# limit but the log's own), and a log.txt that cannot be opened (a FIFO, a folder, a link to
# /dev/full) neither blocks the player nor stops it, and is said once on standard error.
#   log_run.sh RUMA7 CART_DIR   (SHOW=1 prints each run's output and log)
set -u
binary=$1 carts=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "$*"; failed=1; }
# A call of a global whose name is 1500 characters long: the report's lines exceed what one line
# of the player's own log text may hold.
printf '%s()\n' "$(printf 'a%.0s' {1..1500})" >"$work/long.lua"

# run NAME CART STATUS: the player on CART with a fresh home; out, err and status as it left them.
run() {
    local name=$1 cart=$2 want=$3
    rm -rf "$work/home"
    mkdir -p "$work/home"
    case $name in
    fifo) mkfifo "$work/home/log.txt" ;;
    folder) mkdir "$work/home/log.txt" ;;
    full) ln -s /dev/full "$work/home/log.txt" ;;
    esac
    (cd "$work" && timeout -k 5 60 ${RUMA7_EMULATOR:-} "$binary" "$cart" -x -home "$work/home" \
        >"$work/out" 2>"$work/err")
    status=$?
    if [ "${SHOW:-0}" = 1 ]; then
        echo "---- $name: status $status"
        cat "$work/out" "$work/err"
        [ -f "$work/home/log.txt" ] && cat "$work/home/log.txt"
    fi
    [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want"
}

# The report the player printed (standard output but its "RUNNING:" line) is in log.txt line by
# line, each after its time stamp, neither cut nor indented.
for row in "syntax error:$carts/main_syntax_eof.lua:<eof>" "block markers:$carts/log_markers.lua:>y" \
    "long report:$work/long.lua:at line 1 (tab 0)"; do
    IFS=: read -r name cart line <<<"$row"
    run "$name" "$cart" 1
    grep -qxF -- "$line" "$work/out" || fail "$name: the player did not print \"$line\""
    sed -nE 's/^\[[0-9]{6}\] //p' "$work/home/log.txt" >"$work/logged"
    grep -v '^RUNNING: ' "$work/out" | while IFS= read -r printed; do
        grep -qxF -- "$printed" "$work/logged" || { echo "$name: not in log.txt: $printed"; exit 1; }
    done || failed=1
done

# A log.txt that cannot be opened: the player runs without a log, says so once on standard error
# with the reason, and leaves what is there as it was.
for row in "fifo:No such device or address:-p" "folder:Is a directory:-d" \
    "full:No such device or address:-L"; do
    IFS=: read -r name reason kept <<<"$row"
    run "$name" "$carts/user_folder_runs.lua" 0
    grep -qx "runs: 1" "$work/out" || fail "$name: the cart did not run"
    said="ruma-7: could not write $work/home/log.txt ($reason)"
    [ "$(grep -cxF "$said" "$work/err")" = 1 ] ||
        fail "$name: standard error does not say \"$said\" once: $(cat "$work/err")"
    [ "$kept" "$work/home/log.txt" ] || fail "$name: log.txt is not as it was"
done
exit $failed
