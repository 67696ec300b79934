#!/bin/bash
# The per-user folder end to end through the player: a -home folder is made with its missing
# parents, and one that cannot be made or written (or a HOME that names no folder) stops the
# player with status 1 and a line on standard error before any cart runs, in a window too; what a
# user keeps in it does not.
#   user_folder_run.sh RUMA7 CART_DIR   (SHOW=1 prints each run's output)
set -u
binary=$1 carts=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
umask 022
mkdir -p "$work/run" "$work/user" "$work/locked"
echo "not a folder" >"$work/file"
chmod 555 "$work/locked"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
export HOME=$work/user
cart=$carts/user_folder_runs.lua
failed=0 as_user=()
fail() { echo "$*"; failed=1; }

# row NAME STATUS OUTPUT_OR_FOLDER [REASON] -- [ENV=VALUE...] -- PLAYER ARGUMENTS...
# Runs the player (the counting cart among its arguments), through the command in as_user if any.
# Status 0: its output must hold the line OUTPUT. Status 1: standard error must say that FOLDER
# cannot be used for REASON (an empty FOLDER: the caller checks the message), and the cart must
# not have run.
row() {
    local name=$1 want=$2 expected=$3 reason=
    shift 3
    if [ "$1" != -- ]; then reason=$1; shift; fi
    shift
    local env_vars=()
    while [ "$1" != -- ]; do env_vars+=("$1"); shift; done
    shift
    (cd "$work/run" && env "${env_vars[@]+"${env_vars[@]}"}" timeout -k 5 60 ${as_user[@]+"${as_user[@]}"} \
        ${RUMA7_EMULATOR:-} "$binary" "$@" >"$work/out" 2>"$work/err")
    local status=$?
    if [ "${SHOW:-0}" = 1 ]; then echo "---- $name: status $status"; cat "$work/out" "$work/err"; fi
    [ "$status" = "$want" ] || fail "$name: exit status $status, expected $want"
    if [ "$want" = 0 ]; then
        grep -qxF "$expected" "$work/out" || fail "$name: no line \"$expected\" in: $(cat "$work/out")"
        return
    fi
    local message="ruma-7: cannot use $expected as the per-user folder: $reason"
    [ -z "$expected" ] || grep -qxF "$message" "$work/err" ||
        fail "$name: no \"$message\" on standard error: $(cat "$work/err")"
    grep -qE "RUNNING|runs:" "$work/out" && fail "$name: the cart ran: $(cat "$work/out")"
}

# Missing parents are made (mode 0755), and what the cart saves is there at its next run.
row parents 0 "runs: 1" -- -- "$cart" -x -home "$work/a/b/home"
row "parents, second run" 0 "runs: 2" -- -- "$cart" -x -home "$work/a/b/home"
[ "$(stat -c %a "$work/a" 2>/dev/null)" = 755 ] || fail "parents: $work/a has mode $(stat -c %a "$work/a")"
# .tannerlode/ruma-7 is made below an existing HOME.
row "below HOME" 0 "runs: 1" -- -- "$cart" -x
[ -d "$work/user/.tannerlode/ruma-7/cdata" ] || fail "below HOME: no $work/user/.tannerlode/ruma-7/cdata"
row "a regular file" 1 "$work/file" "Not a directory" -- -- "$cart" -x -home "$work/file"
row "below a regular file" 1 "$work/file/home" "Not a directory" -- -- "$cart" -x -home "$work/file/home"
# Root writes into a folder of mode 555, so as root this row runs as the user nobody (65534), with
# a copy of the player and the cart in the work folder, which is opened to it.
own_binary=$binary own_cart=$cart
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work"
    mkdir "$work/player"
    cp "$binary" "$(dirname "$binary")/data.pod" "$work/player/"
    cp "$cart" "$work/"
    binary=$work/player/$(basename "$binary") cart=$work/$(basename "$cart")
    as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups)
fi
row "a read-only folder" 1 "$work/locked/home" "Permission denied" -- -- "$cart" -x -home "$work/locked/home"
binary=$own_binary cart=$own_cart as_user=()
# A full disk (here a file size limit of 0 bytes) shows only in a real write, which start-up makes.
# The message goes through a pipe, which no size limit holds back.
as_user=(bash -c 'prlimit --fsize=0 "$@" 2> >(cat >&2); status=$?; wait $!; exit $status' _)
row "a full disk" 1 "$work/full/home" "File too large" -- -- "$cart" -x -home "$work/full/home"
as_user=()
# A folder too long for the player's path buffers is refused whole, never cut to another one.
long=$work/$(printf 'l%.0s' {1..800})
row "a -home too long" 1 "" -- -- "$cart" -x -home "$long"
grep -qxF "ruma-7: -home $long: File name too long" "$work/err" || fail "a -home too long: $(cat "$work/err")"
row "a HOME too long" 1 "$long/.tannerlode/ruma-7" "File name too long" -- HOME="$long" -- "$cart" -x
row "a -desktop too long" 1 "" -- -- "$cart" -x -home "$work/d/home" -desktop "$long"
grep -qxF "ruma-7: -desktop $long: File name too long" "$work/err" || fail "a -desktop too long: $(cat "$work/err")"
[ -e "$long" ] || [ -e "${long:0:1023}" ] && fail "a folder of the long name was made"
# HOME itself is never made.
row "HOME naming no folder" 1 "$work/gone/.tannerlode/ruma-7" "No such file or directory" -- \
    HOME="$work/gone" -- "$cart" -x
[ -e "$work/gone" ] && fail "HOME naming no folder: $work/gone was made"
# Nothing the user keeps in the folder stops the player: start-up's proving write has a temporary
# of its own, and a folder, a FIFO or a read-only file at ".proof" stays as it was.
for kind in folder fifo read-only; do
    home=$work/proof_$kind
    mkdir -p "$home"
    case $kind in
    folder) mkdir "$home/.proof" && echo "the user's" >"$home/.proof/inside.txt" ;;
    fifo) mkfifo "$home/.proof" ;;
    read-only) echo "the user's" >"$home/.proof" && chmod 444 "$home/.proof" ;;
    esac
    before=$(stat -c '%F %a %s' "$home/.proof")
    row ".proof: a $kind" 0 "runs: 1" -- -- "$cart" -x -home "$home"
    now=$(stat -c '%F %a %s' "$home/.proof")
    [ "$now" = "$before" ] || fail ".proof: a $kind: it was $before, is $now"
    [ "$kind" != folder ] || [ "$(cat "$home/.proof/inside.txt")" = "the user's" ] ||
        fail ".proof: the folder's file changed"
done
# In a window it stops before the window opens.
row "in a window" 1 "$work/file" "Not a directory" -- -- -windowed 1 "$cart" -run -home "$work/file"
[ -z "$(ls -A "$work/run")" ] || fail "files written in the working folder: $(ls -A "$work/run")"
exit $failed
