#!/bin/bash
# Desktop outputs end to end, with a temporary home and desktop: two runs that write under the
# names of the user's own files (left byte-identical; the writes go beside them) and under new
# names (appended to and overwritten across runs), then a screenshot flood that the capture
# limits cut to the minute's cap.
#   desktop_outputs_run.sh RUMA7 CART_DIR   (SHOW=1 prints the output always)
set -u
binary=$1 carts=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/desktop"
printf 'my own notes\n' >"$work/desktop/notes.txt"
printf '\x89PNG not really, but mine\n' >"$work/desktop/photo.png"
cp "$work/desktop/notes.txt" "$work/desktop/photo.png" "$work/"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "$*"; failed=1; }
run() {
    timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$carts/$1" -x -home "$work/home" -desktop "$2" \
        >>"$work/out" 2>&1 || fail "$1: exit status $?"
}
run desktop_outputs_first.lua "$work/desktop"
run desktop_outputs_second.lua "$work/desktop"
grep -q '^ok second' "$work/out" || fail "the carts did not get through"
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "sanitizer report"

cmp -s "$work/notes.txt" "$work/desktop/notes.txt" || fail "the user's notes.txt changed"
cmp -s "$work/photo.png" "$work/desktop/photo.png" || fail "the user's photo.png changed"
# Beside them: notes_1.txt written, appended, then overwritten by the second run; mine.txt
# appended to across the runs; photo_1.png replaced by the second run's screenshot (scale 1).
[ "$(cat "$work/desktop/notes_1.txt" 2>/dev/null)" = new ] || fail "notes_1.txt: $(cat "$work/desktop/notes_1.txt" 2>&1)"
[ "$(cat "$work/desktop/mine.txt" 2>/dev/null | tr '\n' ' ')" = "a b c " ] || fail "mine.txt: $(cat "$work/desktop/mine.txt" 2>&1)"
size=$(identify -format '%wx%h' "$work/desktop/photo_1.png" 2>/dev/null)
[ "$size" = 128x128 ] || fail "photo_1.png: ${size:-unreadable}"
want="mine.txt notes.txt notes_1.txt photo.png photo_1.png "
[ "$(ls "$work/desktop" | tr '\n' ' ')" = "$want" ] || fail "desktop files: $(ls "$work/desktop" | tr '\n' ' ')"
grep -q 'notes_1.txt' "$work/home/outputs.txt" 2>/dev/null || fail "outputs.txt does not list notes_1.txt"

# The flood: every frame for 3.5 s; at most the minute's cap is written.
mkdir -p "$work/flood"
run desktop_outputs_flood.lua "$work/flood"
grep -q '^ok flood' "$work/out" || fail "the flood did not finish"
shots=$(find "$work/flood" -name '*.png' | wc -l)
[ "$shots" -ge 4 ] && [ "$shots" -le 16 ] || fail "flood wrote $shots screenshots, expected 4 to 16"
[ "${SHOW:-0}" = 1 ] && echo "flood wrote $shots screenshots"
if [ "$failed" = 1 ] || [ "${SHOW:-0}" = 1 ]; then
    echo "---- player output"; cat "$work/out"
fi
exit $failed
