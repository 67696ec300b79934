#!/bin/bash
# Stop signals end the player through its normal shutdown. For each mode and signal of the table a
# player starts with a fresh home folder (all at once), gets the signal once it runs, and must end
# by itself with status 0, config.txt written and the log closed by the shutdown's last lines. In
# execution mode the cart sets cart data every frame, and the file must hold the last value it
# printed: the data of the last frame is flushed at exit, not lost. A player still running 60 s
# after its signal has hung (the limits only guard against hangs: eight players start at once, and
# under a sanitizer on a busy machine a start or a shutdown can take many seconds). In mode "files"
# the cart spends its frames writing a file, work that costs it no cycles, so that one slice of it
# lasts seconds: the slice must still end at the signal, and the player within 2 s (about 0.1 s on
# an idle machine). In mode "serial" the cart spends one call moving a gigabyte through a serial
# channel (seconds in release, more than 30 s under ASan, charged only at its end); the signal,
# sent as it begins, must cut the transfer (no call ends: the cart prints no "moved" line), and the
# player end within 20 s (a few milliseconds on an idle machine). Its row comes first, so that the
# signal finds the transfer under way.
#   signal_run.sh RUMA7 CART FILES_CART SERIAL_CART   (SHOW=1 prints the output always)
set -u
set -m # job control: a background player would otherwise start with SIGINT ignored
binary=$1 cart=$2 files_cart=$3 serial_cart=$4
work=$(mktemp -d)
pids=()
# Players not yet waited for are ended when the script stops early.
trap 'for p in "${pids[@]+"${pids[@]}"}"; do [ -n "$p" ] && kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker

# mode signal
cases=("serial TERM" "exec TERM" "exec INT" "exec HUP" "window TERM" "window INT" "window HUP" "headless TERM" "files TERM")

# Polls (every 0.1 s, at most 60 s) until the command succeeds.
poll() {
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
running() { kill -0 "$1" 2>/dev/null; }
stopped() { ! running "$1"; }
# The log exists once the signal handlers are in place. The exec cart is given ten frames: its
# data then changed since the save that a first change may bring, and the next periodic save is
# most of a second away. The files cart is ready once its file is written.
ready() {
    case "$1" in
    exec) grep -q '^set 10$' "$2/out" ;;
    files) [ -n "$(find "$2/home/appdata" -name 'signal_files.txt' 2>/dev/null)" ] ;;
    serial) grep -q '^start$' "$2/out" ;;
    *) [ -s "$2/home/log.txt" ] ;;
    esac
}

for i in "${!cases[@]}"; do
    read -r mode sig <<<"${cases[$i]}"
    dir="$work/$i"
    mkdir -p "$dir/home"
    case "$mode" in
    exec) args=("$cart" -x) ;;
    files) args=("$files_cart" -x) ;;
    serial) args=("$serial_cart" -x) ;;
    window) args=(-windowed 1) ;;
    headless) args=(-headless) ;;
    esac
    ${RUMA7_EMULATOR:-} "$binary" "${args[@]}" -home "$dir/home" >"$dir/out" 2>&1 &
    pids[$i]=$!
done

failed=0
for i in "${!cases[@]}"; do
    read -r mode sig <<<"${cases[$i]}"
    dir="$work/$i" home="$work/$i/home" pid=${pids[$i]}
    problems=()
    if ! poll ready "$mode" "$dir"; then
        problems+=("did not start")
    elif ! running "$pid"; then
        problems+=("ended before the signal")
    else
        sent=$(date +%s%N)
        kill "-$sig" "$pid"
        if poll stopped "$pid"; then
            took=$((($(date +%s%N) - sent) / 1000000))
            [ "$mode" = files ] && [ "$took" -gt 2000 ] && problems+=("ended $took ms after SIG$sig, over 2000")
            [ "$mode" = serial ] && [ "$took" -gt 20000 ] && problems+=("ended $took ms after SIG$sig, over 20000")
        else
            problems+=("still running 60 s after SIG$sig")
            kill -KILL "$pid"
        fi
    fi
    wait "$pid"
    status=$?
    pids[$i]=
    [ "$status" = 0 ] || problems+=("exit status $status, expected 0")
    [ -f "$home/config.txt" ] || problems+=("no config.txt")
    tail -n 2 "$home/log.txt" 2>/dev/null | grep -q 'vemo_items_created' ||
        problems+=("the log does not end with the shutdown")
    if [ "$mode" = exec ]; then
        last=$(grep '^set ' "$dir/out" | tail -n 1 | cut -d' ' -f2)
        data="$home/cdata/ruma7_test_signal.rkd.txt"
        if [ -z "$last" ] || [ ! -f "$data" ]; then
            problems+=("no value printed or no cart data file")
        else
            want=$(printf '%04x0000' "$last") got=$(head -c 8 "$data")
            [ "$got" = "$want" ] || problems+=("cart data holds $got, the last value set was $want")
        fi
    fi
    [ "$mode" = serial ] && grep -q '^moved' "$dir/out" && problems+=("the transfer ran to its end")
    grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$dir/out" && problems+=("error report in the output")
    for p in "${problems[@]+"${problems[@]}"}"; do
        echo "$mode SIG$sig: $p"
    done
    if [ ${#problems[@]} -gt 0 ] || [ "${SHOW:-0}" = 1 ]; then
        echo "---- $mode SIG$sig: output"; tail -n 20 "$dir/out"
        echo "---- $mode SIG$sig: log"; tail -n 20 "$home/log.txt" 2>/dev/null
        [ ${#problems[@]} -gt 0 ] && failed=1
    fi
done
exit $failed
