#!/bin/bash
# The help pages' drawings end to end: runs help_diagrams.lua in execution mode with a temporary
# home and desktop, joins its five screenshots side by side with ImageMagick and compares the
# result pixel for pixel with the stored picture. UPDATE=1 writes the stored picture instead.
#   help_run.sh RUMA7 CART EXPECTED_PNG   (SHOW=1 prints the output always)
set -u
binary=$1 cart=$2 expected=$3
if ! command -v convert >/dev/null || ! command -v compare >/dev/null; then
    echo "ImageMagick is not installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/desktop"
cd "$work" || exit 1
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$cart" -x -home "$work/home" -desktop "$work/desktop" \
    >"$work/out" 2>&1
status=$?
failed=0
fail() { echo "$*"; failed=1; }
[ "$status" = 0 ] || fail "exit status $status, expected 0"
grep -q '^fail' "$work/out" && fail "the cart reported failures"
grep -q '^ok help diagrams' "$work/out" || fail "the cart did not finish"
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "sanitizer report"

shots=()
for name in glyphs cos atan2 pal fillp; do
    shot=$(find "$work/desktop" "$work/home" -name "help_$name*.png" | head -1)
    if [ -z "$shot" ]; then
        fail "help_$name: no screenshot"
    else
        shots+=("$shot")
    fi
done
if [ ${#shots[@]} = 5 ]; then
    convert "${shots[@]}" +append +repage "$work/joined.png" || fail "cannot join the screenshots"
    if [ -n "${UPDATE:-}" ]; then
        convert "$work/joined.png" -define png:exclude-chunks=date,time "$expected" && echo "wrote $expected"
    else
        size=$(identify -format '%wx%h' "$work/joined.png" 2>/dev/null)
        [ "$size" = "$(identify -format '%wx%h' "$expected" 2>/dev/null)" ] || fail "size $size differs from $expected"
        # The number of pixels that differ at all.
        differ=$(compare -metric AE "$work/joined.png" "$expected" null: 2>&1)
        [ "$differ" = 0 ] || fail "$differ pixels differ from $expected"
    fi
fi
if [ $failed != 0 ] || [ -n "${SHOW:-}" ]; then
    echo "---- output"
    cat "$work/out"
fi
exit $failed
