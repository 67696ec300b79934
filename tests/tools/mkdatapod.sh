#!/usr/bin/env bash
# mkdatapod: the resource file it builds from the shipped assets (and the one the build placed
# next to the player) lists the items the console reads, at their sizes; the command line picks
# the boot, head and further carts or leaves the carts out; malformed assets and carts fail with
# a message naming the file and line; what the pod does not hold as a cart's file held it is said,
# by the form the pod stores the cart in; the palette keeps colour 16 black and the menu backdrop's
# brightness order.
#
#   mkdatapod.sh MKDATAPOD PODLS ASSETS_DIR BUILT_DATA_POD CARTCONV
set -u
mkdatapod=$1
podls=$2
assets=$3
built=$4
cartconv=$5
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
passed=0

check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

# The line of item N of the pod listed at the given depth (0 the root, 1 a nested pod).
item() { # item LISTING DEPTH N
    local indent=$((4 * $2))
    grep -E "^ {$indent}( {0,3})$3  " "$1" | head -n 1
}
# The nested pod's lines: from its "pod" line to the next line at the root's depth.
nested() { # nested LISTING NAME
    awk -v name="$2" '$0 ~ "^    pod \"" name "\"" {on = 1; next} on && /^ ? ? ?[0-9]/ {on = 0} on' "$1"
}
has() { grep -qE -- "$2" <<<"$1"; }

# ---- carts of our own: text carts, a ROM file holding code only, and files that are no carts
cart() { printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n%s\n' "$2" >"$dir/$1"; }
cart boot.rk 'print("boot")'
printf '__sfx__\n010a0002%s\n' "$(printf '1a2345%.0s' $(seq 32))" >>"$dir/boot.rk"
cart menu.rk 'print("menu")'
cart one.rk 'print(1)'
printf 'print(2)\n' >"$dir/two.rk.rom"
printf 'hello\n' >"$dir/plain.rk"
# 60000 characters of pseudo-random letters: within the code limit, but no compression fits them
# into the image's code area.
{
    printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n'
    awk 'BEGIN { s = 1; for (l = 0; l < 1000; l++) { line = "x=\""
        for (i = 0; i < 56; i++) { s = (s * 75 + 74) % 65537; line = line sprintf("%c", 97 + s % 26) }
        print line "\"" } }'
} >"$dir/huge.rk"

# ---- the shipped assets with our carts behind the menu
"$mkdatapod" "$assets" "$dir/own.pod" --boot "$dir/boot.rk" --head "$dir/menu.rk" "$dir/one.rk" "$dir/two.rk.rom"
check "own carts: mkdatapod succeeds" test $? -eq 0
"$podls" "$dir/own.pod" >"$dir/own.txt"
check "own carts: root pod holds items 0-5" has "$(head -n 1 "$dir/own.txt")" '^#0 pod "data": 6 items$'
check "own carts: item 0 is the boot cart" has "$(item "$dir/own.txt" 0 0)" 'file +boot\.rk '
check "own carts: item 1 is the resource pod" has "$(item "$dir/own.txt" 0 1)" 'file +resources\.pod'
check "own carts: item 2 is the font pod" has "$(item "$dir/own.txt" 0 2)" 'file +font\.pod'
check "own carts: item 3 is the head cart, a 32 KB image" has "$(item "$dir/own.txt" 0 3)" 'file +menu\.rk +32768 *$'
check "own carts: item 4 is a further cart" has "$(item "$dir/own.txt" 0 4)" 'file +one\.rk +32768 *$'
check "own carts: item 5 is the ROM file" has "$(item "$dir/own.txt" 0 5)" 'file +two\.rk\.rom +32768 *$'

# The resource pod: every item the console reads, at the size it needs.
nested "$dir/own.txt" resources >"$dir/res.txt"
check "resource pod: 268 items" grep -q '^    pod "resources": 268 items$' "$dir/own.txt"
while read -r n want; do
    check "resource item $n: $want" has "$(item "$dir/res.txt" 1 "$n")" "$want"
done <<'EOF'
1 palette +768 *$
2 bitmap +400 +40x10 8-bit$
4 file +strings +[0-9]+ *$
6 bitmap +65536 +128x128 32-bit$
89 bitmap .* 8-bit$
145 bitmap +131200 +160x205 32-bit$
168 bitmap .* 8-bit$
175 bitmap .* 8-bit$
188 bitmap +49 +7x7 8-bit$
212 bitmap +144 +12x12 8-bit$
223 bitmap +144 +12x12 8-bit$
226 bitmap +225 +15x15 8-bit$
227 bitmap +255 +17x15 8-bit$
229 bitmap +144 +12x12 8-bit$
244 bitmap +144 +12x12 8-bit$
245 bitmap +49 +7x7 8-bit$
246 bitmap .* 8-bit$
247 bitmap +49 +7x7 8-bit$
248 bitmap +49 +7x7 8-bit$
249 bitmap .* 32-bit$
267 bitmap +35 +7x5 8-bit$
0 file +0 *$
3 file +0 *$
266 file +0 *$
EOF

# The font pod: 256 glyphs, three pixels wide up to code 127 and seven from 128, five high.
nested "$dir/own.txt" font >"$dir/font.txt"
check "font pod: 256 items" grep -q '^    pod "font": 256 items$' "$dir/own.txt"
check "font pod: glyphs 0-127 are 3x5" test "$(awk '$1 <= 127 && $2 == "bitmap" && $4 == "3x5"' "$dir/font.txt" | wc -l)" -eq 128
check "font pod: glyphs 128-255 are 7x5" test "$(awk '$1 >= 128 && $2 == "bitmap" && $4 == "7x5"' "$dir/font.txt" | wc -l)" -eq 128

# ---- variants: the shipped carts; items 0-2 only
"$mkdatapod" "$assets" "$dir/shipped.pod"
check "shipped carts: mkdatapod succeeds" test $? -eq 0
"$podls" "$dir/shipped.pod" >"$dir/shipped.txt"
check "shipped carts: the head cart is menu.rk" has "$(item "$dir/shipped.txt" 0 3)" 'file +menu\.rk +32768 *$'
check "shipped carts: the boot cart is boot.rk" has "$(item "$dir/shipped.txt" 0 0)" 'file +boot\.rk '
"$mkdatapod" "$assets" "$dir/bare.pod" --boot "$dir/boot.rk" --no-carts
"$podls" "$dir/bare.pod" >"$dir/bare.txt"
check "no carts: items 0-2 only" has "$(head -n 1 "$dir/bare.txt")" '^#0 pod "data": 3 items$'

# The build's own data.pod, next to the player, lists the same items as the shipped variant.
if [ -f "$built" ]; then
    "$podls" "$built" >"$dir/built.txt"
    check "the build's data.pod lists as the shipped assets do" cmp -s "$dir/built.txt" "$dir/shipped.txt"
else
    check "the build placed data.pod next to the player ($built)" false
fi

# ---- failures: exit status 1, the message, and no resource file written
fails() { # fails DESCRIPTION MESSAGE ARGS...
    local what=$1 message=$2
    shift 2
    rm -f "$dir/out.pod"
    "$mkdatapod" "$@" >"$dir/out.txt" 2>"$dir/err.txt"
    local status=$?
    if [ $status -eq 1 ] && grep -qF -- "$message" "$dir/err.txt" && [ ! -e "$dir/out.pod" ]; then
        passed=$((passed + 1))
    else
        echo "FAIL: $what: status $status, expected message: $message"
        cat "$dir/err.txt"
        failures=$((failures + 1))
    fi
}
carts=(--boot "$dir/boot.rk" --head "$dir/menu.rk")
fails "a file that is no cart" "plain.rk: could not read a cart (not a cart)" "$assets" "$dir/out.pod" "${carts[@]}" "$dir/plain.rk"
fails "a name reserved for a device" "mkdatapod: could not write $dir/nul.pod (a name reserved for a device)" \
    "$assets" "$dir/nul.pod" --no-carts
# What is not a cart file gets the reasons cartconv gives its IN: a missing name, a folder, and a
# FIFO read as the pipe it is (its writer's bytes no cart).
mkdir -p "$dir/folder.rk"
mkfifo "$dir/fifo.rk"
fails "a missing cart" "missing.rk: could not read a cart (No such file or directory)" \
    "$assets" "$dir/out.pod" "${carts[@]}" "$dir/missing.rk"
fails "a folder" "folder.rk: could not read a cart (Is a directory)" \
    "$assets" "$dir/out.pod" "${carts[@]}" "$dir/folder.rk"
# Its writer gives up after a while when nothing opens the FIFO, and holds no pipe of the caller's.
(timeout 60 bash -c 'printf "hello\n" >"$1"' - "$dir/fifo.rk" </dev/null >/dev/null 2>&1 &)
fails "a FIFO of no cart" "fifo.rk: could not read a cart (not a cart)" \
    "$assets" "$dir/out.pod" "${carts[@]}" "$dir/fifo.rk"
# Every input may be a pipe: the boot, head and further carts, each read once, make the pod the
# files make, byte for byte, the same files under the pipes' names (an item's name is its file's).
piped() { # piped BOOT HEAD CART...: pipes holding boot.rk, menu.rk, one.rk and boot.rk
    "$mkdatapod" "$assets" "$dir/piped.pod" --boot "$1" --head "$2" "${@:3}" 2>"$dir/err.txt"
    check "piped carts: mkdatapod succeeds ($(head -c 300 "$dir/err.txt"))" test $? -eq 0
    local pipes=("$@") files=(boot.rk menu.rk one.rk boot.rk) same=() i
    for i in "${!files[@]}"; do
        mkdir -p "$dir/same$i"
        same+=("$dir/same$i/$(basename "${pipes[$i]}")")
        cp "$dir/${files[$i]}" "${same[$i]}"
    done
    "$mkdatapod" "$assets" "$dir/same.pod" --boot "${same[0]}" --head "${same[1]}" "${same[@]:2}" >/dev/null 2>&1
    check "piped carts: the pod the same files make" cmp -s "$dir/piped.pod" "$dir/same.pod"
}
piped <(cat "$dir/boot.rk") <(cat "$dir/menu.rk") <(cat "$dir/one.rk") <(cat "$dir/boot.rk")
"$podls" "$dir/piped.pod" >"$dir/piped.txt" 2>&1
check "piped carts: root pod holds items 0-5" has "$(head -n 1 "$dir/piped.txt")" '^#0 pod "data": 6 items$'
for n in 3 4 5; do
    check "piped carts: item $n is a 32 KB image" has "$(item "$dir/piped.txt" 0 $n)" 'file +[0-9]+ +32768 *$'
done
fails "a cart whose code does not fit" "huge.rk: the code does not fit a 32 KB cart image" \
    "$assets" "$dir/out.pod" "${carts[@]}" "$dir/huge.rk"
fails "two carts of one name" "another cart goes by the name one.rk" \
    "$assets" "$dir/out.pod" "${carts[@]}" "$dir/one.rk" "$dir/one.rk"
many=()
for i in $(seq 32); do many+=("$dir/one.rk"); done
fails "more carts than the disk mounts" "33 carts; at most 32" "$assets" "$dir/out.pod" "${carts[@]}" "${many[@]}"

# ---- What the pod does not hold as a cart's file held it is said on standard error, by the form
# the pod stores the cart in, and the pod is written (exit 0): a 32 KB image (the head and further
# carts) loses text the console has no glyph for and data rows with other characters than their
# digits; the boot cart, a text cart, only such rows; the demo bundle, the files' own bytes, nothing.
held=$dir/held
mkdir -p "$held/demos" "$held/back"
printf 'ruma-7 cartridge // held\nversion 43\n__lua__\nprinth("caf\xc3\xa9")\n' >"$held/g.rk"
{ cat "$held/g.rk"; printf '__gfx__\n-- a comment row\n0123\n'; } >"$held/c.rk"
cp "$held/g.rk" "$held/c.rk" "$held/demos/"
glyph="text the console has no glyph for" rows="a data row with other characters than its digits"
not_held() { echo "mkdatapod: the pod does not hold as written what $1 holds: $2"; }
copy_says() { # copy_says DESCRIPTION POD STANDARD_ERROR ARGS...
    local what=$1 pod=$2 want=$3
    shift 3
    "$mkdatapod" "$assets" "$pod" "$@" >/dev/null 2>"$dir/err.txt"
    check "$what: mkdatapod succeeds" test $? -eq 0
    check "$what: says \"$want\", not \"$(cat "$dir/err.txt")\"" test "$(cat "$dir/err.txt")" = "$want"
}
copy_says "a further cart, an image" "$held/further.pod" "$(not_held "$held/g.rk" "$glyph")" \
    --boot "$dir/menu.rk" --head "$dir/menu.rk" "$held/g.rk"
copy_says "the head cart, an image" "$held/head.pod" "$(not_held "$held/c.rk" "$glyph; $rows")" \
    --boot "$dir/menu.rk" --head "$held/c.rk" "$dir/one.rk"
copy_says "the boot cart, a text cart" "$held/boot.pod" "$(not_held "$held/c.rk" "$rows")" --boot "$held/c.rk" --no-carts
copy_says "the boot cart's text with no glyph, kept" "$held/boot.pod" "" --boot "$held/g.rk" --no-carts
copy_says "demo carts, their own bytes" "$held/demos.pod" "" --boot "$dir/menu.rk" --bundles --demos "$held/demos"
# A pod not written says nothing of the carts read before the failure.
fails "a cart whose code does not fit, after one held other than as written" "huge.rk: the code does not fit" \
    "$assets" "$dir/out.pod" --boot "$held/c.rk" --head "$held/c.rk" "$dir/huge.rk"
check "a pod not written: nothing said of what it would not hold" test "$(grep -c 'does not hold' "$dir/err.txt")" = 0
# The further cart's image is the one its ROM form read back by cartconv makes (under the same
# name), and that has lost the "é".
"$cartconv" "$held/g.rk" "$held/g.rom" >/dev/null 2>&1 && "$cartconv" "$held/g.rom" "$held/back/g.rk" >/dev/null
"$mkdatapod" "$assets" "$held/back.pod" --boot "$dir/menu.rk" --head "$dir/menu.rk" "$held/back/g.rk" 2>/dev/null
check "a further cart: the pod holds its ROM form" cmp -s "$held/further.pod" "$held/back.pod"
check "a further cart: its ROM form lost the text with no glyph" \
    test "$(grep -c 'printh("caf' "$held/back/g.rk"):$(grep -c $'caf\xc3\xa9' "$held/back/g.rk")" = 1:0

# Malformed assets: a copy of the shipped ones with one line changed. Each row: the file, the
# line to replace (a pattern whose first match is replaced), the new text, the expected message.
malformed() { # malformed FILE PATTERN NEW MESSAGE [the message names no line]
    rm -rf "$dir/assets"
    cp -r "$assets" "$dir/assets"
    local file="$dir/assets/$1" line
    line=$(grep -n -m 1 -E -- "$2" "$file" | cut -d: -f1)
    if [ -z "$line" ]; then
        echo "FAIL: no line matches $2 in $1"
        failures=$((failures + 1))
        return
    fi
    awk -v n="$line" -v text="$3" 'NR == n {print text; next} {print}' "$file" >"$file.new" && mv "$file.new" "$file"
    local where="$1:$line: "
    [ $# -gt 4 ] && where="$1: "
    fails "$1 line $line: $4" "$where$4" "$dir/assets" "$dir/out.pod" --boot "$dir/boot.rk" --no-carts
}
malformed font.txt '^### ' '######### ##. ##. ### #.# .## #.. ### .## ### .## #.. ### ..# ### .##' \
    "glyph 0 is 9 pixels wide; glyphs are at most 8x8"
malformed font.txt '^#\.# \.#\. ' '#.# .#. .#. .## ### .#. ### ..# ### ### #.# ##. #.. ### ##. ### ###' \
    "row has 17 glyphs, the block's first row 16"
malformed font.txt '^### ' '### ##. ##. ### #.# .## #.. ### .## ### .## #.. ### ..# ### .#x' "unknown pixel 'x'"
malformed font.txt '^code 16 ' 'code 15' "glyph 15 is defined again"
malformed palette.txt '^#' 'black' 'not a colour: "black"'
malformed palette.txt '^#' '#12345' 'not a colour: "#12345"'
malformed palette.txt '^#000000  // 16' '#010101' "colour 16 must equal colour 0"
malformed pictures/logo.txt '^\.8' '.8' "row is 2 pixels wide, picture 2 needs 40"
malformed pictures/logo.txt '^\.8' '.888888999999aaaaaabbbbbbccccccxxxxxx...' "unknown palette index 'x'"
malformed pictures/logo.txt '^picture 2 ' 'picture 2 40x9' "item 2 is the logo: it must be 40x10"
malformed pictures/logo.txt '^picture 2 ' 'picture 1 40x10' "item 1 holds the palette"
malformed pictures/mute.txt '^picture 267 ' 'picture 2 40x10' "item 2 is defined again"
malformed strings.txt '"ruma-7"$' '' "the first key needs at least four strings" noline

# ---- the palette: colour 16 is colour 0, and the console and extended colours brighten in the
# order in which the menu backdrop ranks them (0 1 5 2 4 3 13 8 12 11 14 6 9 10 15 7).
colours=$(grep -E '^#[0-9a-fA-F]{6}' "$assets/palette.txt" | cut -c2-7)
check "palette: 256 colours" test "$(wc -l <<<"$colours")" -eq 256
check "palette: colour 16 is colour 0" test "$(sed -n 17p <<<"$colours")" = "$(sed -n 1p <<<"$colours")"
for base in 0 128; do
    brightness=$(sed -n "$((base + 1)),$((base + 16))p" <<<"$colours" | while read -r c; do
        echo $((299 * 16#${c:0:2} + 587 * 16#${c:2:2} + 114 * 16#${c:4:2}))
    done)
    ordered=$(for c in 0 1 5 2 4 3 13 8 12 11 14 6 9 10 15 7; do sed -n "$((c + 1))p" <<<"$brightness"; done)
    check "palette: colours $base-$((base + 15)) brighten in the backdrop's order" \
        test "$ordered" = "$(sort -n <<<"$ordered" | uniq)"
done

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
