#!/usr/bin/env bash
# The player's program holds none of the engine's os and package libraries, nor the opener of
# all libraries: nothing in the player refers to them, so the linker leaves them out and no cart
# can reach them.
#
#   dormant_libs.sh PROGRAM
#
# The check reads the link map the build writes beside the program (PROGRAM.map, with its cross
# reference table), not the program's symbols: link-time optimisation can inline a function into
# its caller and drop its name, while the map still lists every symbol of every object the link
# took in.
set -u
program=$1
map=$program.map
if [ ! -f "$map" ]; then
    echo "FAIL: no link map $map beside $program"
    exit 1
fi
if [ "$map" -ot "$program" ]; then
    echo "FAIL: $map is older than $program: it was not written by the program's link"
    exit 1
fi
# The table's symbol lines start in the first column (demangled, or mangled where the linker does
# not demangle); the files that refer to a symbol follow on indented lines.
table=$(sed -n '/^Cross Reference Table/,$p' "$map")
symbol_line() { grep -E "^(_Z[0-9]+)?($1)([(P ]|$)" <<<"$table"; }
if [ -z "$(symbol_line luaL_loadstring)" ]; then
    echo "FAIL: $map has no cross reference table listing luaL_loadstring: nothing can be checked"
    exit 1
fi
found=$(symbol_line 'luaopen_os|luaopen_package|luaopen_io|luaL_openlibs|luaopen_base|luaopen_string|luaopen_math|luaopen_bit32')
if [ -n "$found" ]; then
    echo "FAIL: $program holds library openers no cart may reach (defined in, then referred to by):"
    for name in $(sed -E 's/^(_Z[0-9]+)?([A-Za-z0-9_]+).*/\2/' <<<"$found" | sort -u); do
        awk -v name="$name" '
            /^[^ ]/ { inside = ($0 ~ "^(_Z[0-9]+)?" name "([(P ]|$)") }
            inside' <<<"$table"
    done
    exit 1
fi
echo "the player holds no os, io or package library"
