#!/bin/bash
# The secondary palette end to end: runs draw_palettes.lua in execution mode with a temporary
# home and desktop, then reads each screenshot it named back with ImageMagick and compares the
# pixels it listed ("expect NAME X Y COLOUR") with the colours of the palette file.
#   draw_palettes.sh RUMA7 CART PALETTE   (SHOW=1 prints the output always)
set -u
binary=$1 cart=$2 palette=$3
if ! command -v identify >/dev/null; then
    echo "ImageMagick's identify is not installed"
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
grep -q '^ok palettes' "$work/out" || fail "the cart did not finish"
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "sanitizer report"

# Colour c of the palette file is its c-th "#rrggbb" line (kept lower case, without the '#').
mapfile -t colours < <(grep -oE '^#[0-9a-fA-F]{6}' "$palette" | cut -c2- | tr 'A-F' 'a-f')
checks=0
# One ImageMagick call per screenshot reads all of its listed pixels.
mapfile -t expects < <(grep '^expect ' "$work/out")
declare -A listed=()
for line in "${expects[@]}"; do
    read -r _ name x y c <<<"$line"
    listed[$name]+="$x $y $c,"
done
for name in "${!listed[@]}"; do
    shot=$(find "$work/desktop" "$work/home" -name "*$name*.png" | head -1)
    if [ -z "$shot" ]; then
        fail "$name: no screenshot"
        continue
    fi
    IFS=, read -r -a rows <<<"${listed[$name]%,}"
    format=
    for row in "${rows[@]}"; do
        read -r x y _ <<<"$row"
        format+="%[hex:p{$x,$y}] "
    done
    read -r -a got < <(identify -format "$format" "$shot" 2>/dev/null)
    for i in "${!rows[@]}"; do
        read -r x y c <<<"${rows[$i]}"
        have=${got[$i]:-}
        have=${have:0:6}
        have=${have,,}
        want=${colours[$c]:-}
        if [ -z "$want" ] || [ "$have" != "$want" ]; then
            fail "$name ($x, $y): ${have:-nothing}, expected colour $c ($want)"
        fi
        checks=$((checks + 1))
    done
done
[ "$checks" -ge 30 ] || fail "only $checks pixels checked"
if [ $failed != 0 ] || [ -n "${SHOW:-}" ]; then
    echo "---- output"
    cat "$work/out"
fi
exit $failed
