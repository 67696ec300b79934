#!/bin/bash
# Runs one cart through the player in execution mode with a fresh home folder and checks what it
# printed: no line starting with "fail", every --expect pattern (extended regex) on some line,
# no --reject pattern on any line, at least one "ok" line when no pattern is expected, and the
# exit status.
#   run_cart.sh --binary RUMA7 --cart FILE [--exit N] [--timeout S] [--expect RE]... [--reject RE]...
#               [--convert EXT --cartconv TOOL] [--bare] [--home-file NAME=SRC]...
#               [--seconds LO:HI] [-- ARGS...]
# --convert stores the cart in another form (png, rom, rk) first; --bare runs a copy of the player
# in a folder without data.pod; --seconds bounds the wall-clock time of the run.
# With RUMA7_CART_RECORD set to a folder, the run is also kept there for comparing two builds of
# the player: its output (out) and exit status (status), and under files/ every file it left in
# the working folder and the home folder; in text files the temporary folder's path reads WORK and
# the player's folder PROGRAM, and log.txt's time stamps are blanked.
set -u
binary= cart= exit_want=0 limit=120 convert= cartconv= bare=0 seconds=
expects=() rejects=() home_files=() extra=()
while [ $# -gt 0 ]; do
    case "$1" in
    --binary) binary=$2; shift 2 ;;
    --cart) cart=$2; shift 2 ;;
    --exit) exit_want=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --expect) expects+=("$2"); shift 2 ;;
    --reject) rejects+=("$2"); shift 2 ;;
    --convert) convert=$2; shift 2 ;;
    --cartconv) cartconv=$2; shift 2 ;;
    --bare) bare=1; shift ;;
    --seconds) seconds=$2; shift 2 ;;
    --home-file) home_files+=("$2"); shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "run_cart.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
for pair in "${home_files[@]+"${home_files[@]}"}"; do
    mkdir -p "$(dirname "$work/home/${pair%%=*}")"
    cp "${pair#*=}" "$work/home/${pair%%=*}"
done
run_cart=$cart
if [ -n "$convert" ]; then
    base=$(basename "$cart"); base=${base%.*}
    run_cart="$work/$base.$convert"
    [ "$convert" = png ] && run_cart="$work/$base.rk.png"
    "$cartconv" "$cart" "$run_cart" >/dev/null || { echo "cannot convert $cart to $convert"; exit 1; }
fi
player=$binary
if [ "$bare" = 1 ]; then
    mkdir -p "$work/bare"
    cp "$binary" "$work/bare/"
    player="$work/bare/$(basename "$binary")"
fi
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
start=$(date +%s%N)
timeout -k 5 "$limit" ${RUMA7_EMULATOR:-} "$player" "$run_cart" -x -home "$work/home" \
    "${extra[@]+"${extra[@]}"}" >"$work/out" 2>&1
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
if [ -n "${RUMA7_CART_RECORD:-}" ]; then
    record=$RUMA7_CART_RECORD
    program_dir=$(cd "$(dirname "$binary")" && pwd)
    mkdir -p "$record/files"
    echo "$status" >"$record/status"
    sed -e "s|$work|WORK|g" -e "s|$program_dir|PROGRAM|g" "$work/out" >"$record/out"
    find . -type f ! -path ./out ! -path "./bare/$(basename "$binary")" -printf '%P\n' | sort |
        while IFS= read -r file; do
            mkdir -p "$record/files/$(dirname "$file")"
            stamps=
            [ "$(basename "$file")" = log.txt ] && stamps='s/^\[[0-9]+\]/[time]/'
            if grep -qI . "$file"; then
                sed -E -e "$stamps" -e "s|$work|WORK|g" -e "s|$program_dir|PROGRAM|g" "$file" >"$record/files/$file"
            else
                cp "$file" "$record/files/$file"
            fi
        done
fi
failed=0
if [ -n "$seconds" ]; then
    lo=${seconds%%:*} hi=${seconds#*:}
    if [ "$elapsed_ms" -lt $((lo * 1000)) ] || [ "$elapsed_ms" -gt $((hi * 1000)) ]; then
        echo "ran ${elapsed_ms} ms, expected ${lo}-${hi} s"; failed=1
    fi
fi
if [ "$status" != "$exit_want" ]; then
    echo "exit status $status, expected $exit_want"; failed=1
fi
if grep -q '^fail' "$work/out"; then
    echo "the cart reported failures"; failed=1
fi
if [ ${#expects[@]} -eq 0 ]; then
    grep -q '^ok' "$work/out" || { echo "no \"ok\" line"; failed=1; }
fi
for re in "${expects[@]+"${expects[@]}"}"; do
    grep -Eq -- "$re" "$work/out" || { echo "missing: $re"; failed=1; }
done
for re in "${rejects[@]+"${rejects[@]}"}"; do
    grep -Eq -- "$re" "$work/out" && { echo "unwanted: $re"; failed=1; }
done
if [ "$failed" = 1 ]; then
    echo "---- output of $(basename "$run_cart")"; cat "$work/out"
fi
exit $failed
