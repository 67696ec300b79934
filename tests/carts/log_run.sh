#!/bin/bash
# log.txt end to end through the player in execution mode: a cart's error report is in the log
# whole and as the player printed it (no '<' or '>' taken as the log's block markers, no length
# limit but the log's own), and a FIFO at log.txt neither blocks the player nor stops it.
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
    [ "$name" = fifo ] && mkfifo "$work/home/log.txt"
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

# A FIFO at log.txt: the player runs without a log.
run fifo "$carts/user_folder_runs.lua" 0
grep -qx "runs: 1" "$work/out" || fail "fifo: the cart did not run"
[ -p "$work/home/log.txt" ] || fail "fifo: log.txt is no longer the FIFO"
exit $failed
