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
# the slice must still end at the signal, and the player within 3 s (about 0.1 s on an idle
# machine). In mode "serial" the cart spends one call moving a gigabyte through a serial channel
# (9 s in release, more than 30 s under ASan, charged only at its end); the signal, sent as it
# begins, must cut the transfer (no call ends: the cart prints no "moved" line), and the player
# end within 3 s (a few milliseconds on an idle machine). Its row comes first, so that the signal
# finds the transfer under way. In mode "pipe_full" standard output is a pipe nobody reads, and
# the cart prints until it waits on it: the player must end within 3 s of the signal (about 0.1 s
# on an idle machine) with its cart data written. In mode "pipe_gone" the reader (head -n 1) goes
# after one line: the player runs on, says so in its log, and ends at the signal as the others.
# In modes "pipe_both" and "pipe_both_config" standard output and standard error are one pipe
# nobody reads, and cdata/ or config.txt may not be written (the player runs as the user nobody
# when root): the failure said at the stop must not wait on the pipe, the player must end within
# 3 s, and the line must be kept in the log. In mode "socket_full" standard output is a socket
# nobody reads: a write to it waits in the descriptor itself, which the signal must end. In mode
# "pipe_late" the signal lands as the write to the full pipe begins, after the player looked at
# its stop flag (a preloaded test double, built here; not with an emulator): the write must not
# wait. In mode "out_closed" the player starts with standard output closed and prints more than
# log.txt may hold: the lines must not reach log.txt, which stays within its bound.
#   signal_run.sh RUMA7 CART FILES_CART SERIAL_CART FLOOD_CART CLOSED_CART   (SHOW=1 prints the
#   output always)
set -u
set -m # job control: each player in a process group of its own
binary=$1 cart=$2 files_cart=$3 serial_cart=$4 flood_cart=$5 closed_cart=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pids=() readers=()
# Players not yet waited for, and the readers of their pipes, are ended when the script stops early.
trap 'for p in "${pids[@]+"${pids[@]}"}" "${readers[@]+"${readers[@]}"}"; do
          [ -n "$p" ] && kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker

# mode signal
cases=("serial TERM" "exec TERM" "exec INT" "exec HUP" "window TERM" "window INT" "window HUP" "headless TERM"
       "files TERM" "pipe_full TERM" "pipe_gone TERM" "pipe_both TERM" "pipe_both_config TERM" "socket_full TERM"
       "out_closed TERM")
# The bound in ms from the signal to the end, where the mode has one.
declare -A bound=([files]=3000 [serial]=3000 [pipe_full]=3000 [pipe_both]=3000 [pipe_both_config]=3000
                  [socket_full]=3000 [pipe_late]=3000)
# The test double of a late stop, preloaded into the player: an emulator would take it in its place.
if [ -n "${RUMA7_EMULATOR:-}" ]; then
    echo "pipe_late: not run with an emulator"
elif ${CC:-cc} -shared -fPIC -o "$work/late_stop.so" "$here/signal_late_stop.c" -ldl; then
    cases+=("pipe_late TERM")
else
    echo "pipe_late: the test double does not build"
    exit 1
fi
# The rows whose files may not be written need a user that the permission bits hold: this one, or
# as root the user nobody, with the player, its resource file and the cart where nobody can reach
# them. Root that may not become nobody (a user namespace without it) skips them.
as_nobody=()
if [ "$(id -u)" = 0 ]; then
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if ! "${as_nobody[@]}" true 2>/dev/null; then
        echo "skipped: pipe_both, pipe_both_config: root writes any file, and may not become the user nobody here"
        for i in "${!cases[@]}"; do [[ ${cases[$i]} = pipe_both* ]] && unset "cases[$i]"; done
        cases=("${cases[@]}")
    fi
fi
mkdir -p "$work/bin"
cp "$binary" "$(dirname "$binary")/data.pod" "$flood_cart" "$work/bin/"
chmod -R a+rX "$work"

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
    out_closed) [ -n "$(find "$2/home/appdata" -name 'signal_closed.txt' 2>/dev/null)" ] ;;
    serial) grep -q '^start$' "$2/out" ;;
    pipe_full | pipe_both* | socket_full) grep -q ' first frame$' "$2/home/log.txt" 2>/dev/null &&
        [ "$(sed 's/.*) //' "/proc/$3/stat" 2>/dev/null | cut -d' ' -f1)" = S ] ;;
    pipe_late) [ -e "$2/late" ] ;;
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
# Runs a command with its standard output one end of a socket pair; a process that never reads
# holds the other end, its pid in the file given.
with_socket_out() {
    local reader=$1
    shift
    exec python3 -c '
import os, socket, sys
ours, theirs = socket.socketpair()
if os.fork() == 0:
    ours.close()
    theirs.set_inheritable(True)
    null = os.open(os.devnull, os.O_RDWR)
    for fd in 0, 1, 2:
        os.dup2(null, fd)
    with open(sys.argv[1], "w") as f:
        f.write(str(os.getpid()))
    os.execvp("sleep", ["sleep", "1000"])
theirs.close()
os.dup2(ours.fileno(), 1)
ours.close()
os.execvp(sys.argv[2], sys.argv[2:])' "$reader" "$@"
}
for i in "${!cases[@]}"; do
    read -r mode sig <<<"${cases[$i]}"
    dir="$work/$i"
    mkdir -p "$dir/home"
    case "$mode" in
    exec) args=("$cart" -x) ;;
    files) args=("$files_cart" -x) ;;
    serial) args=("$serial_cart" -x) ;;
    pipe_full | pipe_both* | socket_full | pipe_late) args=("$flood_cart" -x) ;;
    out_closed) args=("$closed_cart" -x) ;;
    pipe_gone) args=("$cart" -x) ;;
    window) args=(-windowed 1) ;;
    headless) args=(-headless) ;;
    esac
    player=(env --default-signal ${RUMA7_EMULATOR:-} "$binary" "${args[@]}" -home "$dir/home")
    case "$mode" in
    pipe_both*)
        # cdata/ or config.txt that this user may not write, a home folder it may.
        if [ "$mode" = pipe_both ]; then
            mkdir "$dir/home/cdata"
        else
            echo '// may not be written' >"$dir/home/config.txt"
            chmod 444 "$dir/home/config.txt"
        fi
        [ ${#as_nobody[@]} -gt 0 ] && chown -R 65534:65534 "$dir/home"
        [ "$mode" = pipe_both ] && chmod 555 "$dir/home/cdata"
        # Whatever a sanitizer reports goes to a file: standard error is the full pipe.
        player=("${as_nobody[@]+"${as_nobody[@]}"}" env --default-signal
                ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$dir/sanitizer"
                UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$dir/sanitizer"
                ${RUMA7_EMULATOR:-} "$work/bin/$(basename "$binary")" "$work/bin/$(basename "$flood_cart")" -x
                -home "$dir/home")
        ;;
    pipe_late)
        # The sanitizer's runtime would otherwise insist on coming first among the preloaded
        # libraries.
        player=(env --default-signal LD_PRELOAD="$work/late_stop.so" LATE_STOP_MARK="$dir/late"
                ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "${player[@]:2}")
        ;;
    esac
    # A reader that never reads, or one that goes after one line; its pid is in $dir/reader.
    case "$mode" in
    pipe_full | pipe_late)
        "${player[@]}" 2>"$dir/out" > >(echo "$BASHPID" >"$dir/reader"; exec sleep 1000 >/dev/null 2>&1) &
        ;;
    pipe_both*)
        : >"$dir/out"
        "${player[@]}" > >(echo "$BASHPID" >"$dir/reader"; exec sleep 1000 >/dev/null 2>&1) 2>&1 &
        ;;
    pipe_gone)
        "${player[@]}" 2>"$dir/out" > >(echo "$BASHPID" >"$dir/reader"; exec head -n 1 >"$dir/head") &
        ;;
    socket_full) with_socket_out "$dir/reader" "${player[@]}" 2>"$dir/out" & ;;
    out_closed) "${player[@]}" 2>"$dir/out" >&- & ;;
    *) "${player[@]}" >"$dir/out" 2>&1 & ;;
    esac
    pids[$i]=$!
done
for i in "${!cases[@]}"; do
    dir="$work/$i"
    case "${cases[$i]}" in
    pipe_* | socket_*)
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
    # What was given up on the full pipe is kept in the log.
    case "$mode" in
    pipe_both)
        grep -qF "standard error: cartdata: could not write $home/cdata/" "$home/log.txt" ||
            problems+=("the log does not keep the cart data failure said on standard error")
        ;;
    pipe_both_config)
        grep -qF "could not write $home/config.txt" <(grep '] *standard error: ' "$home/log.txt") ||
            problems+=("the log does not keep the config.txt failure said on standard error")
        [ "$(cat "$home/config.txt")" = '// may not be written' ] || problems+=("config.txt was changed")
        ;;
    out_closed)
        size=$(stat -c %s "$home/log.txt")
        [ "$size" -le $(((4 << 20) + 1024)) ] || problems+=("log.txt holds $size bytes, over its 4 MiB bound")
        grep -q 'closed: closed: ' "$home/log.txt" && problems+=("the lines printed went into log.txt")
        ;;
    esac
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
    compgen -G "$dir/sanitizer*" >/dev/null && problems+=("sanitizer report: $(cat "$dir"/sanitizer* | head -n 5)")
    for p in "${problems[@]+"${problems[@]}"}"; do
        report+=("$mode SIG$sig: $p")
    done
    if [ ${#problems[@]} -gt 0 ] || [ "${SHOW:-0}" = 1 ]; then
        details+="---- $mode SIG$sig: output"$'\n'"$(tail -n 20 "$dir/out" | cut -c 1-200)"$'\n'
        details+="---- $mode SIG$sig: log"$'\n'"$(tail -n 20 "$home/log.txt" 2>/dev/null | cut -c 1-200)"$'\n'
        [ ${#problems[@]} -gt 0 ] && failed=1
    fi
done
# Every problem first, then what the players printed and logged.
for line in "${report[@]+"${report[@]}"}"; do echo "$line"; done
printf '%s' "${details:-}"
exit $failed
