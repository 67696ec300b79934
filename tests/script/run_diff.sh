#!/usr/bin/env bash
# Differential and dialect suites of the script engine.
#
#   run_diff.sh [EMULATOR...] RKSCRIPT
#
# Words before RKSCRIPT are a command that runs it (the emulator of a cross build).
#
# diff/*.lua use only what the dialect and standard Lua 5.2 agree on: their output through
# rkscript must equal their output through the stock lua5.2 (given the console's names by
# lua52_compat.lua). dialect/*.lua exercise what only the dialect does: their output must equal
# the .expected file next to them. libs/*.lua use the engine's string, math and bit32 libraries
# (rkscript --libs): their output must equal lua5.2's, or the .expected file next to them where
# the 16.16 numbers give results of their own. Every script also runs in slices of 97 cycles,
# resumed until it ends, and through a binary chunk (--dump), and must print the same.
#
# Exit status 0 when all agree, 1 on a difference, 77 (skipped) when lua5.2 is not installed and
# everything else passed.
set -u
if [ $# -lt 1 ]; then
    echo "usage: run_diff.sh [EMULATOR...] RKSCRIPT" >&2
    exit 2
fi
rk=("$@")
here=$(cd "$(dirname "$0")" && pwd)
lua=${LUA52:-lua5.2}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
skipped=0

# check NAME EXPECTED-FILE [rkscript options]: rkscript's output of the script must equal the file.
check() {
    local name=$1 expected=$2
    shift 2
    if ! "${rk[@]}" "$@" >"$tmp/out" 2>"$tmp/err"; then
        echo "FAIL $name ($*): rkscript failed"
        cat "$tmp/err"
        failed=1
    elif ! cmp -s "$expected" "$tmp/out"; then
        echo "FAIL $name ($*): output differs"
        diff -u "$expected" "$tmp/out" | head -n 40
        failed=1
    fi
}

if command -v "$lua" >/dev/null 2>&1; then
    for script in "$here"/diff/*.lua; do
        name=diff/$(basename "$script")
        if ! "$lua" -e "dofile('$here/lua52_compat.lua')" "$script" >"$tmp/expected" 2>&1; then
            echo "FAIL $name: lua5.2 failed"
            cat "$tmp/expected"
            failed=1
            continue
        fi
        check "$name" "$tmp/expected" "$script"
        check "$name" "$tmp/expected" --budget 97 "$script"
        check "$name" "$tmp/expected" --dump "$script"
    done
    for script in "$here"/libs/*.lua; do
        name=libs/$(basename "$script")
        [ -f "${script%.lua}.expected" ] && continue # checked below
        if ! "$lua" -e "dofile('$here/lua52_compat.lua')" "$script" >"$tmp/expected" 2>&1; then
            echo "FAIL $name: lua5.2 failed"
            cat "$tmp/expected"
            failed=1
            continue
        fi
        check "$name" "$tmp/expected" --libs "$script"
        check "$name" "$tmp/expected" --libs --budget 97 "$script"
        check "$name" "$tmp/expected" --libs --dump "$script"
    done
else
    echo "lua5.2 is not installed: the differential scripts are skipped"
    skipped=1
fi

for script in "$here"/dialect/*.lua; do
    name=dialect/$(basename "$script")
    expected=${script%.lua}.expected
    if [ ! -f "$expected" ]; then
        echo "FAIL $name: no $(basename "$expected")"
        failed=1
        continue
    fi
    check "$name" "$expected" "$script"
    check "$name" "$expected" --budget 97 "$script"
    check "$name" "$expected" --dump "$script"
done

for expected in "$here"/libs/*.expected; do
    [ -f "$expected" ] || continue
    script=${expected%.expected}.lua
    name=libs/$(basename "$script")
    check "$name" "$expected" --libs "$script"
    check "$name" "$expected" --libs --budget 97 "$script"
    check "$name" "$expected" --libs --dump "$script"
done

# A chunk the runner cannot write is said with the file and the reason: a name reserved for a device.
"${rk[@]}" --chunk "$tmp/nul.luac" "$here/dialect/$(ls "$here/dialect" | grep -m1 '\.lua$')" 2>"$tmp/err"
if [ $? -ne 1 ] || ! grep -qxF "rkscript: could not write $tmp/nul.luac (a name reserved for a device)" "$tmp/err"; then
    echo "FAIL --chunk nul.luac: $(cat "$tmp/err")"
    failed=1
fi

[ $failed -ne 0 ] && exit 1
[ $skipped -ne 0 ] && exit 77
echo "script differential and dialect suites passed"
exit 0
