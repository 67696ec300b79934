#!/bin/bash
# The serial sound channel end to end: serial_sound.lua as the head cart of a data.pod built by
# mkdatapod, the player run beside it without -x (so that the audio device plays, SDL's dummy
# driver here), the cart streaming one second of a 440 Hz square wave at level 0x40 around the
# middle and recording the output. sox measures the WAV: the fundamental after a low-pass filter
# (within 1 %), the peak level (64 x 256 of 32768 at volume 256) and the length of the sound.
#   serial_sound_run.sh MKDATAPOD ASSETS_DIR RUMA7 CART   (SHOW=1 prints the output always)
set -u
mkdatapod=$1 assets=$2 binary=$3 cart=$4
command -v sox >/dev/null || { echo "sox is missing"; exit 77; }
work=$(mktemp -d)
player_pid=
cleanup() {
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/home"
printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n' >"$work/head.rk"
cat "$cart" >>"$work/head.rk"
"$mkdatapod" "$assets" "$work/bin/data.pod" --head "$work/head.rk" >"$work/mkdatapod.out" 2>&1 ||
    { echo "mkdatapod failed"; cat "$work/mkdatapod.out"; exit 1; }
cp "$binary" "$work/bin/"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$work/bin/$(basename "$binary")" -home "$work/home" -volume 256 \
    >"$work/out" 2>&1 &
player_pid=$!
wait "$player_pid"
status=$?
player_pid=
failed=0
fail() { echo "$*"; failed=1; }
[ "$status" = 0 ] || fail "exit status $status"
grep -q '^fail' "$work/out" && fail "the cart reported failures"
grep -qx 'done' "$work/out" || fail "the cart did not finish"
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "sanitizer report"
mapfile -t wavs < <(find "$work/home" -type f -name '*.wav')
if [ ${#wavs[@]} != 1 ]; then
    fail "recordings: ${wavs[*]:-none}"
else
    wav=${wavs[0]}
    value() { awk -F: -v k="$1" '$1 ~ k { gsub(/ /, "", $2); print $2 }'; }
    # Silence before and after the stream adds nothing to the estimate of the filtered sine.
    freq=$(sox "$wav" -n sinc -700 stat 2>&1 | value 'Rough[ ]+frequency')
    peak=$(sox "$wav" -n stat 2>&1 | value 'Maximum amplitude')
    low=$(sox "$wav" -n stat 2>&1 | value 'Minimum amplitude')
    length=$(sox "$wav" -n silence 1 1 1% reverse silence 1 1 1% stat 2>&1 | value 'Length')
    awk -v f="$freq" 'BEGIN { exit !(f >= 435.6 && f <= 444.4) }' || fail "frequency $freq Hz"
    [ "$peak" = 0.500000 ] && [ "$low" = -0.500000 ] || fail "level $low..$peak"
    awk -v l="$length" 'BEGIN { exit !(l >= 0.99 && l <= 1.5) }' || fail "length of the sound $length s"
    [ -n "${SHOW:-}" ] && echo "frequency $freq Hz, level $low..$peak, length $length s"
fi
if [ "$failed" = 1 ] || [ -n "${SHOW:-}" ]; then
    echo "---- output"; cat "$work/out"
fi
exit $failed
