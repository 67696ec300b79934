#!/bin/bash
# GIF captures end to end: runs capture_gif.lua in execution mode with a one-second recording,
# a temporary home and desktop, and reads the GIFs back with ImageMagick: frame counts, sizes,
# delay, endless loop, colour table sizes and the transparency of unchanged pixels.
#   capture_run.sh RUMA7 CART   (SHOW=1 prints the output always)
set -u
binary=$1 cart=$2
if ! command -v identify >/dev/null; then
    echo "ImageMagick's identify is not installed"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/desktop"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$cart" -x -home "$work/home" -desktop "$work/desktop" \
    -gif_len 1 -gif_scale 2 >"$work/out" 2>&1
status=$?
failed=0
fail() { echo "$*"; failed=1; }
[ "$status" = 0 ] || fail "exit status $status, expected 0"
grep -q '^fail' "$work/out" && fail "the cart reported failures"
grep -q '^ok saved' "$work/out" || fail "the cart did not save its recordings"
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "sanitizer report"

# "frames width height delay" of the first frame, and the verbose lines of a frame.
summary() { identify -format '%n %w %h %T\n' "$1" 2>/dev/null | head -1; }
verbose() { identify -verbose "$1" 2>/dev/null; }
alpha() { identify -format "%[fx:p{$2}.a]" "$1" 2>/dev/null; }

# The desktop: the full one-second ring (30 slots hold 29 frames) at gif_scale 2.
desk=$(find "$work/desktop" -name '*.gif')
if [ "$(echo "$desk" | grep -c .)" != 1 ]; then
    fail "desktop gifs: ${desk:-none}"
else
    [ "$(summary "$desk")" = "29 256 256 3" ] || fail "desktop gif: $(summary "$desk")"
    v=$(verbose "$desk[0]")
    grep -q 'Iterations: 0' <<<"$v" || fail "desktop gif does not loop for ever"
    grep -q 'Colormap entries: 32' <<<"$v" || fail "desktop gif colour table: $(grep Colormap <<<"$v")"
    # Frame 1: the red square is unchanged (transparent), the moving pixel is drawn.
    [ "$(alpha "$desk[1]" 20,20)" = 0 ] || fail "unchanged pixel not transparent"
    [ "$(alpha "$desk[0]" 20,20)" = 1 ] || fail "first frame not opaque"
fi

# The output folder: five frames after "rec", with an extended colour, at scale 3.
out=$(find "$work/home" -name '*.gif')
if [ "$(echo "$out" | grep -c .)" != 1 ]; then
    fail "output folder gifs: ${out:-none}"
else
    [ "$(summary "$out")" = "5 384 384 3" ] || fail "output gif: $(summary "$out")"
    grep -q 'Colormap entries: 256' <<<"$(verbose "$out[0]")" || fail "output gif colour table is not 256"
fi

if [ $failed != 0 ] || [ -n "${SHOW:-}" ]; then
    echo "---- output"
    cat "$work/out"
fi
exit $failed
