#!/bin/bash
# The -export option end to end: the player exports a text cart's sound effects with a fresh home
# and exits 0; soxi measures the WAV files (rate, channels, bits, samples for each sfx's speed),
# which land in the home's appdata/<title>/ folder (the resource file's title), not in the working
# folder; a raw file holds the samples without header; refused names, a file that cannot be
# opened and an empty name print their message and exit 1; a name beginning with "-" is a name;
# a missing cart ends as the options say.
#   export_run.sh RUMA7 CART   (SHOW=1 prints the players' output always)
set -u
binary=$1 cart=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "$*"; failed=1; }

# export HOME NAME [CART]: runs the player; its status in $status, its output in $work/out.
export_to() {
    rm -rf "$work/$1"
    mkdir -p "$work/$1"
    timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "${3:-$cart}" -home "$work/$1" -export "$2" >"$work/out" 2>&1
    status=$?
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "$2: sanitizer report"
    [ "${SHOW:-0}" = 1 ] && cat "$work/out"
}
# The one file of that name under the home's output folders.
found() { find "$work/$1/appdata" -name "$2" -type f 2>/dev/null | head -1; }

# All 64 effects as WAV files.
export_to all 'sfx%d.wav'
[ "$status" = 0 ] || fail "sfx%d.wav: exit status $status, expected 0"
grep -qx 'wrote 64 files' "$work/out" || fail "sfx%d.wav: no \"wrote 64 files\" line"
grep -qx 'sfx 0 :: ticks 512' "$work/out" || fail "sfx%d.wav: no ticks line for sfx 0"
[ "$(find "$work/all" -name 'sfx*.wav' | wc -l)" = 64 ] || fail "sfx%d.wav: not 64 files"
[ -f "$work/all/appdata/ruma-7/sfx63.wav" ] || fail "sfx%d.wav: not in the home's appdata/ruma-7/"
[ -z "$(find "$work" -maxdepth 1 -name '*.wav')" ] || fail "sfx%d.wav: files in the working folder"
# sfx -> samples: 32 notes x speed (0 counts as 1) x 183; sfx 4-63 are new effects of speed 16.
for pair in 0:93696 1:5856 2:17568 3:46848 63:93696; do
    n=${pair%%:*} want=${pair#*:}
    f=$(found all "sfx$n.wav")
    [ -n "$f" ] || { fail "sfx$n.wav missing"; continue; }
    got="$(soxi -r "$f") $(soxi -c "$f") $(soxi -b "$f") $(soxi -s "$f")"
    [ "$got" = "22050 1 16 $want" ] || fail "sfx$n.wav: rate channels bits samples $got, expected 22050 1 16 $want"
done
# Sound where the cart has notes, silence where it has none.
peak() { sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'; }
f0=$(found all sfx0.wav) f63=$(found all sfx63.wav)
[ -n "$f0" ] && awk -v p="$(peak "$f0")" 'BEGIN {exit !(p > 0.05)}' || fail "sfx0.wav is silent"
[ -n "$f63" ] && awk -v p="$(peak "$f63")" 'BEGIN {exit !(p == 0)}' || fail "sfx63.wav is not silent"

# One raw file for the current effect (0), in any letter case: the WAV's samples, no header.
export_to raw 'one.RAW'
[ "$status" = 0 ] || fail "one.RAW: exit status $status"
grep -qx 'wrote 1 file ' "$work/out" || fail "one.RAW: no \"wrote 1 file \" line"
f=$(found raw one.RAW)
if [ -z "$f" ] || [ -z "$f0" ]; then
    fail "one.RAW missing"
else
    cmp -s "$f" <(tail -c +45 "$f0") || fail "one.RAW: not the samples of sfx0.wav"
fi

# Names that are refused write nothing and end with status 1.
for pair in 'both.raw.wav:export name can not hold both .raw and .wav' 'notes.txt:export is unavailable'; do
    name=${pair%%:*}
    export_to refused "$name"
    [ "$status" = 1 ] || fail "$name: exit status $status, expected 1"
    [ -z "$(find "$work/refused" -name "$name")" ] || fail "$name: the file was written"
    grep -qx "${pair#*:}" "$work/out" || fail "$name: no refusal message"
done

# An empty name, and the option without a name at the end of the line: reported, and the player
# ends at once instead of starting (a started player would run until the time limit).
export_to empty ''
[ "$status" = 1 ] || fail "empty name: exit status $status, expected 1"
grep -qx 'export is unavailable' "$work/out" || fail "empty name: no refusal message"
[ -z "$(find "$work/empty/appdata" -type f 2>/dev/null)" ] || fail "empty name: a file was written"
rm -rf "$work/bare" && mkdir -p "$work/bare"
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$cart" -home "$work/bare" -export >"$work/out" 2>&1
status=$?
[ "$status" = 1 ] || fail "no name: exit status $status, expected 1"
grep -qx 'export is unavailable' "$work/out" || fail "no name: no refusal message"

# A file that cannot be opened (its folder is missing): reported, no "wrote" line, status 1; the
# same for a raw file.
for name in 'nodir/x%d.wav' 'nodir/x.raw'; do
    export_to unopened "$name"
    [ "$status" = 1 ] || fail "$name: exit status $status, expected 1"
    grep -qx 'could not open file' "$work/out" || fail "$name: no \"could not open file\""
    grep -q '^wrote' "$work/out" && fail "$name: a \"wrote\" line"
done

# The option takes a value that begins with "-".
export_to dash '-d.wav'
[ "$status" = 0 ] || fail "-d.wav: exit status $status"
[ -n "$(found dash -d.wav)" ] || fail "-d.wav: not written"

# A cart that cannot be loaded: its message and status 1.
export_to missing 'sfx%d.wav' "$work/no_such_cart.rk"
[ "$status" = 1 ] || fail "missing cart: exit status $status, expected 1"
grep -q '^could not load .*no_such_cart.rk' "$work/out" || fail "missing cart: no \"could not load\" line"

exit $failed
