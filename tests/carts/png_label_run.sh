#!/bin/bash
# PNG carts end to end: a text cart with a label of every console colour is converted to a PNG
# cart by cartconv, run by the player in execution mode, and saves itself as a PNG cart again;
# cartconv also converts the PNG cart to another. png_cart_check.py reads each written PNG cart
# with zlib alone: 8-bit RGBA header, the label pixel by pixel, the cartridge template, the text.
#   png_label_run.sh RUMA7 CARTCONV ASSETS_DIR
set -u
binary=$1 conv=$2 assets=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker

{
    echo "ruma-7 cartridge // test"
    echo "version 43"
    echo "__lua__"
    echo "-- png label test"
    echo "-- by the tests"
    echo 'save("resaved.png")'
    echo 'printh("ok saved")'
    echo "__label__"
    # Diagonal bands four pixels wide of the colours 0-15 and 128-143.
    bands=$(echo 0123456789abcdefghijklmnopqrstuv | sed 's/./&&&&/g')
    bands=$bands$bands
    for y in $(seq 0 127); do echo "${bands:$((y / 4 * 4 % 128)):128}"; done
} >in.rk

"$conv" in.rk in.rk.png || { echo "cartconv could not write in.rk.png"; exit 1; }
timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" in.rk.png -x -home "$work/home" >out 2>&1
status=$?
if [ "$status" != 0 ] || ! grep -qx 'ok saved' out; then
    echo "player: exit status $status"
    cat out
    exit 1
fi
saved=$(find "$work/home" -name resaved.rk.png -type f | head -1)
[ -n "$saved" ] || { echo "the player wrote no resaved.rk.png"; cat out; exit 1; }
"$conv" in.rk.png again.rk.png || { echo "cartconv could not convert in.rk.png"; exit 1; }
python3 "$here/png_cart_check.py" "$assets" in.rk in.rk.png "$saved" again.rk.png
