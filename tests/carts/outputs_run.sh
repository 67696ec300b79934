#!/bin/bash
# Where output files land, end to end: for two titles of the resource file (the stock one and one
# with characters a file name does not keep) builds a data.pod from a copy of the assets, runs
# outputs.lua in execution mode next to it with a fresh home and desktop folder, and checks the
# exact paths: captures, recordings and logs in appdata/<title>/ of the home folder, named by the
# output base name (the title with other characters than letters, digits, '-', '_' and blanks
# made blanks). mkdatapod refuses an empty title, so the base name without one is left to the
# unit tests.
# Pictures are read back with ImageMagick's identify and the recording with soxi when present.
#   outputs_run.sh MKDATAPOD ASSETS_DIR RUMA7 CART   (SHOW=1 prints the output always)
set -u
mkdatapod=$1 assets=$2 binary=$3 cart=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
failed=0
fail() { echo "$*"; failed=1; }

# run_title N TITLE FOLDER BASE: FOLDER is the output folder below appdata, ending in '/'; BASE
# the expected base name.
run_title() {
    local n=$1 title=$2 folder=$3 base=$4 dir=$work/$1
    mkdir -p "$dir/assets" "$dir/bin" "$dir/home" "$dir/desktop"
    cp -r "$assets"/. "$dir/assets/"
    # The title is the fourth string of the table's first key.
    awk -v t="$title" 'BEGIN { q = "\"" } /^\t"/ && ++k == 4 { print "\t" q t q; next } { print }' \
        "$assets/strings.txt" >"$dir/assets/strings.txt"
    "$mkdatapod" "$dir/assets" "$dir/bin/data.pod" --no-carts >"$dir/mkdatapod.out" 2>&1 ||
        { fail "[$title] mkdatapod failed: $(cat "$dir/mkdatapod.out")"; return; }
    cp "$binary" "$dir/bin/"
    (cd "$dir" && timeout -k 5 120 ${RUMA7_EMULATOR:-} "$dir/bin/$(basename "$binary")" "$cart" -x \
        -home "$dir/home" -desktop "$dir/desktop" >"$dir/out" 2>&1)
    local status=$? before=$failed
    [ "$status" = 0 ] || fail "[$title] exit status $status, expected 0"
    grep -q '^ok outputs' "$dir/out" || fail "[$title] the cart did not get through"
    grep -q '^fail' "$dir/out" && fail "[$title] the cart reported failures"
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$dir/out" && fail "[$title] sanitizer report"

    local out=$dir/home/appdata/$folder
    local want got
    want=$(printf '%s\n' "$folder$base""_0.gif" "$folder$base""_0.png" "$folder$base""_1.png" \
        "$folder$base""_0.wav" "${folder}log.rkl" | LC_ALL=C sort)
    got=$(cd "$dir/home/appdata" 2>/dev/null && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got" = "$want" ] || fail "[$title] appdata holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
    got=$(cd "$dir/desktop" && find . -type f | sed 's|^\./||')
    [ "$got" = "${base}_0.png" ] || fail "[$title] desktop holds: $got, expected ${base}_0.png"
    [ "$(cat "${out}log.rkl" 2>/dev/null)" = $'first line\nsecond line' ] ||
        fail "[$title] log: $(cat "${out}log.rkl" 2>/dev/null)"
    if command -v identify >/dev/null; then
        for f in "${out}${base}_0.png" "${out}${base}_1.png" "$dir/desktop/${base}_0.png"; do
            [ "$(identify -format '%wx%h' "$f" 2>/dev/null)" = 128x128 ] || fail "[$title] not a 128x128 picture: $f"
        done
        [ "$(identify -format '%n %w\n' "${out}${base}_0.gif" 2>/dev/null | head -1)" = "4 128" ] ||
            fail "[$title] gif: $(identify -format '%n %w\n' "${out}${base}_0.gif" 2>&1 | head -1)"
    fi
    if command -v soxi >/dev/null; then
        local w=${out}${base}_0.wav
        [ "$(soxi -r "$w" 2>/dev/null)/$(soxi -c "$w" 2>/dev/null)" = 22050/1 ] || fail "[$title] recording: $(soxi "$w" 2>&1)"
    fi
    if [ "$failed" != "$before" ] || [ -n "${SHOW:-}" ]; then
        echo "---- output with the title \"$title\""; cat "$dir/out"
    fi
}

run_title 1 "ruma-7" "ruma-7/" "ruma-7"
run_title 2 "Star Quest: Part|2!" "Star Quest: Part|2!/" "Star Quest  Part 2 "
exit $failed
