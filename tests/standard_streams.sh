#!/usr/bin/env bash
# Standard output and standard error are written through one door (framework/standard_streams.cpp):
# no other source of the player (the libraries under framework/, script/, hardware/, audio/,
# cart/ and runtime/, and the front-end tools library linked into it) writes to descriptors 1 and
# 2, and none, the door included, uses stdio for them (writes, names stdout or stderr): what stdio
# held back would come out of order with the door's lines, or at exit into a full pipe that no stop
# signal ends. The standalone tools keep plain stdio. Comments and string literals are not checked.
#
#   standard_streams.sh SOURCE_DIR
set -u
root=$1
cd "$root" || exit 1

# The front-end tools library's sources, as tools/CMakeLists.txt lists them.
tools=$(awk '/^add_library\(tools STATIC/{on=1} on{print} on && /\)/{exit}' tools/CMakeLists.txt |
    grep -o -E '[a-z_]+\.cpp' | sed 's|^|tools/|')
if [ -z "$tools" ]; then
    echo "FAIL: no tools library in tools/CMakeLists.txt"
    exit 1
fi
# shellcheck disable=SC2086
lines=$({
    find audio cart framework hardware runtime script -type f \( -name '*.cpp' -o -name '*.h' \)
    echo "$tools"
} | sort | xargs awk '{
        line = $0
        gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
        gsub(/\/\*.*\*\//, "", line)
        sub(/\/\/.*/, "", line)
        print FILENAME ":" FNR ":" line
    }')
found=$(
    grep -E '\b(printf|vprintf|puts|putchar|perror)\s*\(|\b(stdout|stderr)\b|std::(cout|cerr|clog)\b' <<<"$lines"
    grep -v '^framework/standard_streams\.cpp:' <<<"$lines" |
        grep -E '\b(write|dprintf)\s*\(\s*(1|2|STDOUT_FILENO|STDERR_FILENO)\s*,'
)
if [ -n "$found" ]; then
    echo "FAIL: standard output or standard error written through stdio, or outside framework/standard_streams.cpp:"
    echo "$found"
    exit 1
fi
echo "standard output and standard error are written through framework/standard_streams.cpp alone"
