#!/bin/bash
# The boot path with a resource file of several carts: builds a data.pod from a copy of the assets
# with cart_chain_head.lua as the head cart and cart_chain_b.lua and two small carts as further
# carts (the head cart checks the menu list of their names and titles), runs a copy of
# the player next to it without -x (so the head cart boots) and reads the printh lines. A stopped
# cart does not end the player outside exec mode, so the script ends it itself once the head cart
# prints "done" (or the time runs out) and passes when every wanted line came and no "fail" did.
#   cart_boot_chain.sh MKDATAPOD ASSETS_DIR RUMA7 CARTS_DIR   (SHOW=1 prints the output always)
set -u
mkdatapod=$1 assets=$2 binary=$3 carts=$4
work=$(mktemp -d)
player_pid=
cleanup() {
    [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/assets" "$work/bin" "$work/home" "$work/carts"
cp -r "$assets"/. "$work/assets/"
text_cart() { printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n' >"$2"; cat "$1" >>"$2"; }
text_cart "$carts/cart_chain_head.lua" "$work/carts/chain_head.rk"
text_cart "$carts/cart_chain_b.lua" "$work/carts/chain_b.rk"
# Two more carts for the menu list: one with a title to clean up, one without a title.
printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n-- My Game|Two\t "Q"  \nstop()\n' >"$work/carts/titled.rk"
printf 'ruma-7 cartridge // test\nversion 43\n__lua__\nstop()\n' >"$work/carts/untitled.rk"
"$mkdatapod" "$work/assets" "$work/bin/data.pod" --head "$work/carts/chain_head.rk" "$work/carts/chain_b.rk" \
    "$work/carts/titled.rk" "$work/carts/untitled.rk" \
    >"$work/mkdatapod.out" 2>&1 || { echo "mkdatapod failed"; cat "$work/mkdatapod.out"; exit 1; }
cp "$binary" "$work/bin/"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
${RUMA7_EMULATOR:-} "$work/bin/$(basename "$binary")" -home "$work/home" -p first >"$work/out" 2>&1 &
player_pid=$!
for _ in $(seq 2400); do # at most two minutes: a guard against hangs
    grep -qE '^(done|fail)' "$work/out" && break
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.05
done
kill "$player_pid" 2>/dev/null
wait "$player_pid" 2>/dev/null
player_pid=
failed=0
grep -q '^fail' "$work/out" && { echo "the carts reported failures"; failed=1; }
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && { echo "sanitizer report"; failed=1; }
for want in "ok a first start" "ok a menu title" "ok a menu cleaned title" "ok a menu no title" \
    "ok a goes on after a failed load" "ok b start" "ok b param" "ok b breadcrumb" \
    "ok b shared bytes" "ok a second start" "ok a param restored" "ok a patch applied" "done"; do
    grep -qx "$want" "$work/out" || { echo "missing: $want"; failed=1; }
done
[ -f "$work/home/cstore/shared.rk" ] || { echo "no shared.rk in the per-user cstore folder"; failed=1; }
if [ "$failed" = 1 ] || [ -n "${SHOW:-}" ]; then
    echo "---- output"; cat "$work/out"
fi
exit $failed
