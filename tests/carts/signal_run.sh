#!/bin/bash
# Stop signals end the player through its normal shutdown. For each mode and signal of the table a
# player starts with a fresh home folder (all at once) and the default signal dispositions
# whatever the caller ignores (nohup), gets the signal once it runs, and must end by itself with
# status 0, config.txt written and the log closed by the shutdown's last lines. In execution mode
# the cart sets cart data every frame, and the file must hold the last value it printed: the data
# of the last frame is flushed at exit, not lost. A window or headless player runs once it logs
# its first frame (before it, a stop ends the start at once, by design). The signal must be acted
# on (the log says it, or the player ends) within 10 s; a player still running 60 s after it has
# hung (the limits only guard against hangs: the players start at once, and under a sanitizer on
# a busy machine a start or a shutdown can take many seconds). In mode "files" the cart spends
# its frames writing a file, work that costs it no cycles, so that one slice of it lasts seconds:
# the slice must still end at the signal, and the player within 2 s (about 0.1 s on an idle
# machine). In mode "serial" the cart spends one call moving a gigabyte through a serial channel
# (9 s in release, more than 30 s under ASan, charged only at its end); the signal, sent as it
# begins, must cut the transfer (no call ends: the cart prints no "moved" line), and the player
# end within 3 s (a few milliseconds on an idle machine). Its row comes first, so that the signal
# finds the transfer under way. In mode "pipe_full" standard output is a pipe nobody reads, and
# the cart prints until it waits on it: the player must end within 3 s of the signal (about 0.1 s
# on an idle machine) with its cart data written. In mode "pipe_gone" the reader (head -n 1) goes
# after one line: the player runs on, says so in its log, and ends at the signal as the others.
#   signal_run.sh RUMA7 CART FILES_CART SERIAL_CART FLOOD_CART   (SHOW=1 prints the output always)
set -u
set -m # job control: each player in a process group of its own
binary=$1 cart=$2 files_cart=$3 serial_cart=$4 flood_cart=$5
work=$(mktemp -d)
pids=() readers=()
# Players not yet waited for, and the readers of their pipes, are ended when the script stops early.
trap 'for p in "${pids[@]+"${pids[@]}"}" "${readers[@]+"${readers[@]}"}"; do
          [ -n "$p" ] && kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker

# mode signal
cases=("serial TERM" "exec TERM" "exec INT" "exec HUP" "window TERM" "window INT" "window HUP" "headless TERM"
       "files TERM" "pipe_full TERM" "pipe_gone TERM")
# The bound in ms from the signal to the end, where the mode has one.
declare -A bound=([files]=2000 [serial]=3000 [pipe_full]=3000)

# Polls (every 0.1 s, at most the seconds given) until the command succeeds.
poll() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
running() { kill -0 "$1" 2>/dev/null; }
stopped() { ! running "$1"; }
# The exec cart is given ten frames: its data then changed since the save that a first change may
# bring, and the next periodic save is most of a second away. The files cart is ready once its
# file is written; the flood cart once the player waits (the pipe is full: nothing else in its
# loop sleeps); the player behind a reader gone once its log says that the write failed.
ready() {
    case "$1" in
    exec) grep -q '^set 10$' "$2/out" ;;
    files) [ -n "$(find "$2/home/appdata" -name 'signal_files.txt' 2>/dev/null)" ] ;;
    serial) grep -q '^start$' "$2/out" ;;
    pipe_full) grep -q ' first frame$' "$2/home/log.txt" 2>/dev/null &&
        [ "$(sed 's/.*) //' "/proc/$3/stat" 2>/dev/null | cut -d' ' -f1)" = S ] ;;
    pipe_gone) grep -q 'standard output: could not write' "$2/home/log.txt" 2>/dev/null ;;
    *) grep -q ' first frame$' "$2/home/log.txt" 2>/dev/null ;;
    esac
}
# Ready, or ended before it: the poll need not wait on a player that is gone.
ready_or_ended() { ready "$@" || stopped "$3"; }
# The signal was acted on: the log says so, or the player ended.
acted_on() { grep -q "signal $3: quitting" "$2/home/log.txt" 2>/dev/null || stopped "$1"; }

# The players start with every signal's default disposition, whatever the caller set.
if ! env --default-signal true 2>/dev/null; then
    echo "env --default-signal is missing (coreutils 8.31 or later)"
    exit 1
fi
for i in "${!cases[@]}"; do
    read -r mode sig <<<"${cases[$i]}"
    dir="$work/$i"
    mkdir -p "$dir/home"
    case "$mode" in
    exec) args=("$cart" -x) ;;
    files) args=("$files_cart" -x) ;;
    serial) args=("$serial_cart" -x) ;;
    pipe_full) args=("$flood_cart" -x) ;;
    pipe_gone) args=("$cart" -x) ;;
    window) args=(-windowed 1) ;;
    headless) args=(-headless) ;;
    esac
    player=(env --default-signal ${RUMA7_EMULATOR:-} "$binary" "${args[@]}" -home "$dir/home")
    # A reader that never reads, or one that goes after one line; its pid is in $dir/reader.
    case "$mode" in
    pipe_full)
        "${player[@]}" 2>"$dir/out" > >(echo "$BASHPID" >"$dir/reader"; exec sleep 1000 >/dev/null 2>&1) &
        ;;
    pipe_gone)
        "${player[@]}" 2>"$dir/out" > >(echo "$BASHPID" >"$dir/reader"; exec head -n 1 >"$dir/head") &
        ;;
    *) "${player[@]}" >"$dir/out" 2>&1 & ;;
    esac
    pids[$i]=$!
done
for i in "${!cases[@]}"; do
    dir="$work/$i"
    case "${cases[$i]}" in
    pipe_*)
        poll 60 test -s "$dir/reader"
        readers[$i]=$(cat "$dir/reader" 2>/dev/null)
        ;;
    esac
done

failed=0
report=() details=""
for i in "${!cases[@]}"; do
    read -r mode sig <<<"${cases[$i]}"
    dir="$work/$i" home="$work/$i/home" pid=${pids[$i]}
    problems=()
    if ! poll 60 ready_or_ended "$mode" "$dir" "$pid"; then
        problems+=("did not start")
        kill -KILL "$pid"
    elif stopped "$pid"; then
        problems+=("ended before the signal")
    else
        sent=$(date +%s%N)
        number=$(kill -l "$sig")
        kill "-$sig" "$pid"
        if ! poll 10 acted_on "$pid" "$dir" "$number"; then
            problems+=("SIG$sig not acted on 10 s after it was sent")
            kill -KILL "$pid"
        elif poll 60 stopped "$pid"; then
            took=$((($(date +%s%N) - sent) / 1000000))
            [ -n "${bound[$mode]:-}" ] && [ "$took" -gt "${bound[$mode]}" ] &&
                problems+=("ended $took ms after SIG$sig, over ${bound[$mode]}")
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
    if [ -n "${readers[$i]:-}" ]; then
        kill "${readers[$i]}" 2>/dev/null
        readers[$i]=
    fi
    if [ "$mode" = pipe_full ] || [ "$mode" = pipe_gone ]; then
        data="$home/cdata/ruma7_test_signal$([ "$mode" = pipe_full ] && echo _flood).rkd.txt"
        got=$(head -c 8 "$data" 2>/dev/null)
        if [ "$mode" = pipe_full ] && [ "$got" != 04d20000 ]; then
            problems+=("cart data holds '$got', not 04d20000")
        elif [ "$mode" = pipe_gone ] && [ -z "$got" ]; then
            problems+=("no cart data file")
        fi
        [ "$mode" = pipe_gone ] && ! grep -q '^RUNNING: ' "$dir/head" && problems+=("the reader read no line")
    fi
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
        report+=("$mode SIG$sig: $p")
    done
    if [ ${#problems[@]} -gt 0 ] || [ "${SHOW:-0}" = 1 ]; then
        details+="---- $mode SIG$sig: output"$'\n'"$(tail -n 20 "$dir/out")"$'\n'
        details+="---- $mode SIG$sig: log"$'\n'"$(tail -n 20 "$home/log.txt" 2>/dev/null)"$'\n'
        [ ${#problems[@]} -gt 0 ] && failed=1
    fi
done
# Every problem first, then what the players printed and logged.
for line in "${report[@]+"${report[@]}"}"; do echo "$line"; done
printf '%s' "${details:-}"
exit $failed
