#!/usr/bin/env bash
# The subsystem libraries form layers: each may use only the libraries that the README's Layers
# table lists for it, and the table must be ordered so that a library uses only those above it
# (no cycle). Checks both the #include lines of every source and header and the libraries each
# CMakeLists.txt links.
#
#   layers.sh SOURCE_DIR
set -u
root=$1
readme=$root/README.md
failed=0

# Rows of the table: "| `lib` | `a`, `b` |" between the "## Layers" heading and the next heading.
table=$(awk '/^## Layers/{on=1; next} /^## /{on=0} on && /^\| `[a-z_]+` \|/' "$readme")
if [ -z "$table" ]; then
    echo "FAIL: no Layers table in README.md"
    exit 1
fi

declare -A allowed
order=()
while IFS= read -r row; do
    lib=$(echo "$row" | awk -F'|' '{print $2}' | tr -d ' `')
    uses=$(echo "$row" | awk -F'|' '{print $3}' | tr -d ' `' | tr ',' ' ')
    [ "$uses" = "-" ] && uses=""
    for u in $uses; do
        seen=0
        for o in "${order[@]}"; do [ "$o" = "$u" ] && seen=1; done
        if [ $seen -eq 0 ]; then
            echo "FAIL: $lib uses $u, which is not listed above it"
            failed=1
        fi
    done
    allowed[$lib]="$lib $uses"
    order+=("$lib")
done <<<"$table"

permitted() { # LIB DEP
    for a in ${allowed[$1]}; do [ "$a" = "$2" ] && return 0; done
    return 1
}

# A library's folder is its name with '_' read as '/': cart_storage lives in cart/storage.
for lib in "${order[@]}"; do
    dir=$root/${lib//_//}
    [ -d "$dir" ] || continue
    # Includes of our own folders.
    for dep in $(cat "$dir"/*.cpp "$dir"/*.h 2>/dev/null | sed -nE 's/^#include "([a-z]+)\/([a-z]+)\/.*/\1_\2/p; t; s/^#include "([a-z_]+)\/.*/\1/p' | sort -u); do
        [ -n "${allowed[$dep]+x}" ] || continue
        if ! permitted "$lib" "$dep"; then
            for file in $(grep -lE "^#include \"${dep//_//}/" "$dir"/*.cpp "$dir"/*.h 2>/dev/null); do
                echo "FAIL: ${file#$root/} includes $dep/"
            done
            failed=1
        fi
    done
    # Libraries linked in CMake.
    if [ -f "$dir/CMakeLists.txt" ]; then
        for dep in $(grep -oE 'target_link_libraries\([^)]*\)' "$dir/CMakeLists.txt" | tr ' ()' '\n\n\n'); do
            [ -n "${allowed[$dep]+x}" ] || continue
            if ! permitted "$lib" "$dep"; then
                echo "FAIL: $lib/CMakeLists.txt links $dep"
                failed=1
            fi
        done
    fi
done

# The runtime's sources include only the runtime headers whose names they use: a header's names
# are what it declares at its top level (functions, variables, types, constants, enumerators),
# and a source uses one when the name appears in its code outside comments and strings.
header_names() { # HEADER: its declared names, one a line
    sed -e 's://.*$::' "$1" | grep -v '^ *#' | {
        local line
        while IFS= read -r line; do
            case "$line" in
            '') ;;
            *)
                # struct NAME { / using NAME = / enum class NAME
                grep -oE '^(struct|enum class|enum) +[A-Za-z_][A-Za-z0-9_]* *(:[^{]*)?\{' <<<"$line" | sed -E 's/^(struct|enum class|enum) +([A-Za-z_0-9]+).*/\2/'
                grep -oE '^using +[A-Za-z_][A-Za-z0-9_]*' <<<"$line" | sed -E 's/^using +//'
                # CONSTANT = and constexpr ... name =
                grep -oE '\b[A-Z][A-Z0-9_]+ *=' <<<"$line" | sed -E 's/ *=$//'
                grep -oE '^(inline )?constexpr [^=]*\b[A-Za-z_][A-Za-z0-9_]* *=' <<<"$line" | sed -E 's/ *=$//; s/.*[^A-Za-z0-9_]//'
                # extern declarations: every declarator
                if grep -qE '^extern .*\(\*' <<<"$line"; then
                    grep -oE '\(\* *[A-Za-z_][A-Za-z0-9_]*\)' <<<"$line" | tr -d '(*) '
                elif grep -qE '^extern ' <<<"$line"; then
                    grep -oE '[A-Za-z_][A-Za-z0-9_]* *(\[[^]]*\])* *[,;)]' <<<"$line" | sed -E 's/[^A-Za-z0-9_].*//'
                # function declarations at column 0: the name before the first '('
                elif grep -qE '^[A-Za-z]' <<<"$line" && ! grep -qE '^(struct|enum|using|constexpr|inline constexpr|namespace|typedef)\b' <<<"$line"; then
                    grep -oE '^[^(]*\b[A-Za-z_][A-Za-z0-9_]*\(' <<<"$line" | head -n1 | sed -E 's/\($//; s/.*[^A-Za-z0-9_]//'
                fi
                ;;
            esac
        done
    } | sort -u
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for header in "$root"/runtime/*.h; do
    header_names "$header" >"$tmp/$(basename "$header" .h)"
done
for source in "$root"/runtime/*.cpp; do
    words=$(sed -E -e 's://.*$::' -e '/^#include/d' -e 's/"([^"\\]|\\.)*"//g' "$source" | grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
    for header in $(sed -nE 's/^#include "runtime\/([a-z_]+)\.h"/\1/p' "$source"); do
        if ! comm -12 <(echo "$words") "$tmp/$header" | grep -q .; then
            echo "FAIL: ${source#$root/} includes runtime/$header.h but uses none of its names"
            failed=1
        fi
    done
done

# Every file the README's "Where things live" table names exists.
for path in $(awk '/^## Where things live/{on=1; next} /^## /{on=0} on && /^\|/' "$readme" | grep -oE '`[a-z_./]+/[a-z_0-9.]+`' | tr -d '`' | sort -u); do
    if [ ! -e "$root/$path" ]; then
        echo "FAIL: README.md's Where things live table names $path, which does not exist"
        failed=1
    fi
done

if [ $failed -eq 0 ]; then echo "layers: ${order[*]}"; fi
exit $failed
