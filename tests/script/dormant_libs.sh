#!/usr/bin/env bash
# The player's program holds none of the engine's os and package libraries, nor the opener of
# all libraries: nothing in the player refers to them, so the linker leaves them out and no cart
# can reach them.
#
#   dormant_libs.sh PROGRAM
set -u
program=$1
symbols=$(nm -C "$program" 2>/dev/null)
if ! grep -q 'luaL_loadstring(' <<<"$symbols"; then
    echo "no symbols in $program: not checked"
    exit 77
fi
found=$(grep -E ' (luaopen_os|luaopen_package|luaopen_io|luaL_openlibs|luaopen_base|luaopen_string|luaopen_math|luaopen_bit32)\(' <<<"$symbols")
if [ -n "$found" ]; then
    echo "FAIL: $program holds library openers no cart may reach:"
    echo "$found"
    exit 1
fi
echo "the player holds no os, io or package library"
