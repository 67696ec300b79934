#!/usr/bin/env bash
# cartconv: a text cart converted to each other form and back comes out the same (a ROM file
# carries no label), a PNG cart converted again keeps its label, a missing or unreadable input
# fails, an output that cannot be written whole leaves the old file, one that cannot be written
# says why, and one whose form cannot hold all of the cart read says what it leaves out. The PNG carts' pictures are checked by tests/carts/png_label_run.sh. Inputs
# read in part or refused are tests/tools/read_whole.sh's. What a text or ROM copy and a write-back
# over IN itself wrote is judged by the readers' oracle (JUDGE, oracle_judge), which reads it without
# the player; the carts of earlier versions it writes back are the cstore fuzz corpus's.
#
#   cartconv.sh CARTCONV JUDGE
set -eu
conv=$1 judge=$2
corpus=$(cd "$(dirname "$0")/../fuzz/corpus/cstore" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# judged ORIGINAL NAME WRITTEN [ARGS...]: the oracle finds nothing of ORIGINAL (a file named NAME)
# lost in WRITTEN.
judged() {
    "$judge" "$@" >judged.txt 2>&1 || { echo "FAIL: $3 against $1:"; cat judged.txt; return 1; }
}

{
    echo "ruma-7 cartridge // test"
    echo "version 43"
    echo "__lua__"
    echo "x=1"
    echo "print(\"hi\")"
    echo "__gfx__"
    echo "0123456789abcdef0123456789abcdef"
    echo "00000000000000000000000000000000f"
    echo "__gff__"
    printf '01%.0s' $(seq 128); echo
    echo "__map__"
    echo "0102030405"
    echo "__sfx__"
    echo "010a0002$(printf '1a2345%.0s' $(seq 32) | head -c 192)"
    echo "__music__"
    echo "01 05060708"
    echo "__label__"
    colours=0123456789abcdefghijklmnopqrstuv
    colours=$colours$colours$colours$colours$colours
    for y in $(seq 0 127); do echo "${colours:$((y % 32)):128}"; done
} >in.rk
printf 'for i=1,3 do\r\n print(i)\r\nend\r\n' >in.lua

"$conv" in.rk a.rk
judged in.rk in.rk a.rk --copy
"$conv" a.rk b.rk.png
"$conv" b.rk.png b.rk
"$conv" b.rk.png b2.rk.png
"$conv" b2.rk.png b2.rk
"$conv" a.rk c.rk.rom
judged a.rk a.rk c.rk.rom --copy
"$conv" c.rk.rom c.rk
cmp a.rk b.rk
cmp a.rk b2.rk
grep -q '^__label__$' a.rk
awk '/^__label__$/ { skip = 1; next } /^__[a-z_]+__$/ { skip = 0 } !skip' a.rk | cmp - c.rk
grep -q '^print("hi")$' a.rk
grep -q '^0123456789abcdef' a.rk

"$conv" in.lua l.rk
grep -q '^ print(i)$' l.rk
judged in.lua in.lua l.rk --copy
# And the oracle says a loss where there is one: l.rk holds nothing of in.rk.
if "$judge" in.rk in.rk l.rk --copy >/dev/null; then echo "FAIL: the oracle found nothing of in.rk lost in l.rk"; exit 1; fi

if "$conv" missing.rk x.rk 2>/dev/null; then echo "FAIL: a missing input converted"; exit 1; fi
head -c 300 /dev/urandom >junk.rk
if "$conv" junk.rk x.rk 2>/dev/null; then echo "FAIL: junk converted"; exit 1; fi
if "$conv" a.rk /nonexistent/dir/x.rk 2>/dev/null; then echo "FAIL: an unwritable output reported done"; exit 1; fi
# Each output form under a file-size limit below its size: status 1 and a "could not write" line
# (never death by the limit's signal), the old file at the name as it was, no temporary left.
for out in s.rk s.rk.png s.rk.rom; do
    echo "the old $out" >"$out"
    status=0
    prlimit --fsize=1000 -- "$conv" a.rk "$out" 2>err || status=$?
    [ "$status" = 1 ] || { echo "FAIL: $out over the size limit: status $status"; exit 1; }
    grep -q "could not write $out" err || { echo "FAIL: $out: no \"could not write\" line"; exit 1; }
    [ "$(cat "$out")" = "the old $out" ] || { echo "FAIL: $out: the old file was not kept"; exit 1; }
done
[ -z "$(find . -name '*.tmp')" ] || { echo "FAIL: temporaries left: $(find . -name '*.tmp')"; exit 1; }
# An OUT it cannot write says why: the clipboard marker in its own name, in every form (the tools
# have no clipboard, and no file of that name is written), code within the limit that no
# compression fits into a PNG cart or ROM file, and an include line, which a ROM file (it stores
# the code resolved) cannot take.
{
    printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n'
    awk 'BEGIN { s = 1; for (l = 0; l < 1000; l++) { line = "x=\""
        for (i = 0; i < 56; i++) { s = (s * 75 + 74) % 65537; line = line sprintf("%c", 97 + s % 26) }
        print line "\"" } }'
} >huge.rk
printf 'ruma-7 cartridge // test\nversion 43\n__lua__\n#include other.lua\nx=1\n' >inc.rk
for cell in "a.rk my@clip.rom no clipboard" "a.rk @clip no clipboard" "a.rk @clip.rk.png no clipboard" \
    "huge.rk h.rk.png code over the limit" \
    "huge.rk h.rk.rom code over the limit" "inc.rk i.rk.rom the code holds an #include line"; do
    read -r from out reason <<<"$cell"
    status=0
    "$conv" "$from" "$out" >/dev/null 2>err || status=$?
    [ "$status" = 1 ] && grep -qxF "cartconv: could not write $out ($reason)" err && [ ! -e "$out" ] ||
        { echo "FAIL: $from to $out: status $status: $(cat err)"; exit 1; }
done

# OUT's form is the user's choice: what it cannot hold of the cart read is said on standard error,
# and OUT is written without it (status 0). The text form holds all: nothing said.
printf 'ruma-7 cartridge // test\nversion 43\n__lua__\nx=1\n__meta:notes__\nhello\n' >meta.rk
printf 'ruma-7 cartridge // test\nversion 43\n__lua__\nx=1\n__change_mask__\n00\n' >mask.rk
awk '/^__label__$/ { on = 1 } on' in.rk | cat <(printf 'ruma-7 cartridge // test\nversion 43\n__lua__\nx=1\n') - >lab.rk
for cell in "meta.rk m.png the_meta_data_of_meta.rk:_written_without_it" \
    "mask.rk k.rk.rom the_change_mask_of_mask.rk:_written_without_it" \
    "lab.rk l.rk.rom the_label_of_lab.rk:_written_without_it" \
    "lab.rk l.rk.png -" "meta.rk m.rk -"; do
    read -r from out words <<<"$cell"
    status=0
    "$conv" "$from" "$out" >/dev/null 2>err || status=$?
    [ "$status" = 0 ] && [ -s "$out" ] || { echo "FAIL: $from to $out: status $status: $(cat err)"; exit 1; }
    if [ "$words" = - ]; then
        [ ! -s err ] || { echo "FAIL: $from to $out: said $(cat err)"; exit 1; }
    else
        grep -qxF "cartconv: the form of $out cannot hold ${words//_/ }" err ||
            { echo "FAIL: $from to $out: not said: $(cat err)"; exit 1; }
    fi
done

# IN itself as OUT (by any name that leads there) is written back as the player writes a cart over
# its own file: nothing changed, so every byte stays, text the console has no glyph for and a
# comment row among them, whatever form OUT's name gives (one that could not hold all of it, or
# that holds code as console bytes, among them). A copy into another file is written, and what it
# does not hold as written is said.
printf 'ruma-7 cartridge // mine\nversion 43\n__lua__\n-- caf\xc3\xa9 \xe2\x82\xac\nx=1\n__gfx__\n-- hero\n0123\n' >own.rk
cp own.rk own.orig
ln -s own.rk own.rk.png
ln -s own.rk own.rom
cp meta.rk meta.orig
ln -s meta.rk meta.png
for cell in "own.rk own.rk" "own.rk own.rk.png" "own.rk own.rom" "meta.rk meta.png"; do
    read -r from out <<<"$cell"
    status=0
    "$conv" "$from" "$out" >/dev/null 2>err || status=$?
    [ "$status" = 0 ] && [ ! -s err ] || { echo "FAIL: $from over itself as $out: status $status: $(cat err)"; exit 1; }
    cmp "$from" "${from%.rk}.orig" || { echo "FAIL: $from over itself as $out: the file changed"; exit 1; }
    judged "${from%.rk}.orig" "$from" "$from"
done
for cell in "own.png text_the_console_has_no_glyph_for;_a_data_row_with_other_characters_than_its_digits" \
    "copy.rk a_data_row_with_other_characters_than_its_digits"; do
    read -r out words <<<"$cell"
    status=0
    "$conv" own.rk "$out" >/dev/null 2>err || status=$?
    [ "$status" = 0 ] && [ -s "$out" ] &&
        grep -qxF "cartconv: $out does not hold as written what own.rk holds: ${words//_/ }" err ||
        { echo "FAIL: own.rk to $out: status $status: $(cat err)"; exit 1; }
done
# A text copy keeps the code's text as read.
grep -qxF -e "$(printf -- '-- caf\xc3\xa9 \xe2\x82\xac')" copy.rk || { echo "FAIL: copy.rk lost the code's text"; exit 1; }
judged own.orig own.rk copy.rk --copy

# The input named may be a pipe: read once, whole. One the readers refuse gets their reason (a
# later version), and one they do not know "not a cart": never that of a second open of the pipe.
cat a.rk | "$conv" /dev/stdin p.rk
cmp a.rk p.rk
judged a.rk a.rk p.rk --copy
printf 'ruma-7 cartridge // test\nversion 99\n__lua__\nx=1\n' >v.rk.rom
for cell in "v.rk.rom made by a later version" "junk.rk not a cart"; do
    read -r from reason <<<"$cell"
    status=0
    cat "$from" | "$conv" /dev/stdin q.rk 2>err || status=$?
    [ "$status" = 1 ] && grep -qxF "cartconv: could not read a cart from /dev/stdin ($reason)" err && [ ! -e q.rk ] ||
        { echo "FAIL: $from piped: status $status: $(cat err)"; exit 1; }
done

# IN itself as OUT, of earlier versions (CR LF, no final line break, a line holding only a NUL,
# words after the version number and the end line, a comment row in __gfx__, sound the load's
# fix-ups change) and a plain script: nothing changed, so the file is left as it is (what the
# oracle finds lost said first), or refused and kept. Each is tried; the failures said at the end.
failures=0
printf -- '-- my script\r\nprinth("hi")\r\n' >s.lua
for cart in "$corpus"/old_* s.lua; do
    own=$(basename "$cart")
    [ "$own" = s.lua ] || { own=$own.rk; tail -c +3 "$cart" >"$own"; }
    cp "$own" own.orig
    status=0
    "$conv" "$own" "$own" >/dev/null 2>err || status=$?
    if [ "$status" = 1 ]; then
        cmp -s "$own" own.orig || { echo "FAIL: $own refused over itself, and the file changed"; failures=1; }
    elif [ "$status" != 0 ]; then
        echo "FAIL: $own over itself: status $status: $(cat err)"; failures=1
    else
        judged own.orig "$own" "$own" || failures=1
        cmp -s "$own" own.orig || { echo "FAIL: $own over itself: the file changed"; failures=1; }
    fi
done
[ "$failures" = 0 ] || exit 1

echo "cartconv: ok"
