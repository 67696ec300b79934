#!/bin/bash
# Files the player reads and later writes back, end to end through the player in execution mode:
# a table whose rows are the files (config.txt, outputs.txt, cart data, a cstore target) and whose
# columns are what is at the name. A file there that could not be read whole, or that changed on
# disk during the run, is left byte for byte as it was, said once (standard error and log.txt,
# where no other line names it) with the file, the reason and the verb of what failed ("could not
# read" a file that could not be read, "could not write" one that changed or was made meanwhile);
# only where nothing is, or over what was read, is a file written. Every cell runs the player
# (kept_files.lua) with a fresh home folder and checks the call's result, the bytes at the name
# afterwards and what was said. A config.txt that could not be read is said at start, before the
# cart's first output. Beside the table, one run fails the same ways for 150 frames: each failure
# is said once, by the messages layer alone (once_cell); one that comes back after a save that
# succeeded is said again, and so is a failed last save at exit (again_cell).
#   kept_run.sh RUMA7 CART_DIR   (SHOW=1 prints every cell's output; CELLS="cdata/large" runs only
#   those cells)
# Columns: missing, read (a file in its form that nobody changes), large (over the file's limit), unreadable (mode 0200, run as the user nobody
# when root), later (a cart of a later version), notcart (no cart at all), changed (read, then
# edited during the run), made (nothing, then made during the run), grown (read, then replaced
# by one over its limit during the run), folder, dangling (a link that leads nowhere).
# Cells that do not apply: a later version and no cart at all are cstore's alone (config.txt,
# outputs.txt and cart data read any text); cstore reads its target afresh in the call that
# writes it, so nothing changes between the two. A link that leads nowhere in cdata/, or at a
# name a cart gives cstore, is refused by the name checks before any read, said the same way.
set -u
ruma7=$1 carts=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
emulator=${RUMA7_EMULATOR:-}
# Only tells a hang.
limit=120

# The player, its data.pod and the cart where the user nobody can reach them too. A config.txt
# beside the player is read only when no per-user config.txt is there at all.
bin=$work/bin
mkdir -p "$bin" "$work/cells"
cp "$ruma7" "$(dirname "$ruma7")/data.pod" "$bin/"
ruma7=$bin/$(basename "$ruma7")
printf 'sound_volume 33 // the program folder copy\n' >"$bin/config.txt"
cart=$work/kept_files.lua
cp "$carts/kept_files.lua" "$cart"
chmod -R a+rX "$work"
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
failed=0

# What is at a path: its type, mode and bytes' SHA-1; a link's target.
describe() {
    local p=$1
    if [ -L "$p" ]; then echo "a link to $(readlink "$p")"
    elif [ -d "$p" ]; then echo "a folder of mode $(stat -c %a "$p") holding [$(ls -A "$p" | tr '\n' ' ')]"
    elif [ -f "$p" ]; then echo "a file of mode $(stat -c %a "$p"), $(stat -c %s "$p") bytes, sha1 $(sha1sum <"$p" | cut -c1-12)"
    elif [ -e "$p" ]; then echo "something else"
    else echo "nothing"; fi
}
problem() { problems+=("$*"); }
text_cart() { printf 'ruma-7 cartridge // kept\nversion %s\n__lua__\n%s\n' "$1" "$2"; }
# Over a size limit of BYTES: TEXT, then comment lines to one byte past it.
over() {
    printf '%s' "$2"
    head -c $(($1 + 1 - ${#2})) /dev/zero | tr '\0' '/'
}
cdata_values() { # slot 0 holds 1 (as a 16.16 number), slot 1 0xabcd
    printf '000100000000abcd%048d\n' 0
    for _ in 1 2 3 4 5 6 7; do printf '%064d\n' 0; done
}

# ---- Rows -----------------------------------------------------------------------------------
# Each sets name (the file), old (prints what a readable file holds), large (one over the limit),
# says (an extended regex of the line that says it, before " (REASON)", VERB standing for the
# column's verb), result (the cart's line when the file is left as it is; that when written,
# result_new), written (checks a file the player wrote; $1 its path, $col the column) and may set
# outcome (checks the run's own results).
row_config() {
    name=$cell/home/config.txt says="(ruma-7: )?could not VERB $cell/home/config\\.txt"
    old() { printf '// the user notes\nsound_volume 77\n'; }
    large() { over $((1 << 20)) "$(old)"; }
    result='' result_new=''
    written() {
        grep -q '^// Configuration for' "$1" || problem "the config.txt written is not in the player's form"
        grep -q '^// the user notes' "$1" && problem "the config.txt written kept a comment"
        case $col in
        missing) grep -q '^sound_volume 33 ' "$1" || problem "the config.txt written lost the program copy's volume" ;;
        *) grep -q '^sound_volume 77 ' "$1" || problem "the config.txt written lost the volume read" ;;
        esac
    }
}
row_outputs() {
    name=$cell/home/outputs.txt says="could not VERB $cell/home/outputs\\.txt"
    old() { for i in $(seq 12); do echo "1 $i 10 1000000000 $cell/elsewhere/an_earlier_output_$i.txt"; done; }
    large() { over $((1 << 20)) "$(old)"$'\n'; }
    result='' result_new=''
    # The outputs themselves are written whatever the record.
    outcome() {
        [ "$(cat "$cell/desktop/kept_first.txt" 2>/dev/null)" = "first output" ] ||
            problem "kept_first.txt is $(describe "$cell/desktop/kept_first.txt")"
    }
    written() {
        grep -q "$cell/desktop/kept_first.txt\$" "$1" || problem "the outputs.txt written does not list kept_first.txt"
        [ "$col" = missing ] || grep -q 'an_earlier_output_12.txt$' "$1" ||
            problem "the outputs.txt written lost the entries read"
    }
}
row_cdata() {
    name=$cell/home/cdata/kept.rkd.txt says="cartdata: could not VERB $cell/home/cdata/kept\\.rkd\\.txt"
    old() { cdata_values; }
    # One byte over the 1,024 it reads: a note after the values is more than it takes.
    large() { over 1024 "$(old)"; }
    result='cartdata false 0' result_new='cartdata false 0'
    # Read: the values came from the file.
    case $col in read | changed | grown) result='cartdata true 1' result_new='cartdata true 1' ;; esac
    written() {
        local want=0001000000050000
        [ "$(head -c 16 "$1")" = $want ] || problem "the cart data written begins $(head -c 16 "$1"), not $want"
        [ "$(wc -c <"$1")" = 520 ] || problem "the cart data written holds $(wc -c <"$1") bytes"
    }
}
row_cstore() {
    name=$cell/home/cstore/other.rk says="cstore failed: could not VERB $cell/home/cstore/other\\.rk"
    old() { text_cart 43 "-- the user's own cart"; }
    # Over the text form's byte limit (code over its limit is tests/tools/read_whole.sh's).
    large() { text_cart 43 "-- the user's own cart"; over $((8 << 20)) '__gfx__'; }
    result='cstore 0' result_new='cstore 16'
    written() {
        [ "$(head -c 16 "$1")" = "ruma-7 cartridge" ] || problem "the cstore file written is no text cart"
        grep -q '^a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a50' "$1" || problem "the cstore file written does not hold the stored bytes"
        [ "$col" = missing ] || grep -q "^-- the user's own cart" "$1" ||
            problem "the cstore file written lost the code of the cart read"
    }
}

# ---- Columns --------------------------------------------------------------------------------
# Each puts its thing at $name (at the start, or with waiting=1 in during() while the cart waits
# after its read), sets reason (what is said; empty: nothing, the file is written) and verb (read:
# it could not be read; write: it changed, or was made, since) and may set wrap (what the player
# runs under) or skip (why the cell does not apply).
col_missing() { reason=''; }
col_read() { old >"$name"; }
col_large() { large >"$name"; reason='File too large' verb=read; }
col_unreadable() {
    old >"$name"
    chmod 200 "$name"
    reason='Permission denied' verb=read
    if [ ${#as_nobody[@]} -gt 0 ]; then
        chown -R 65534:65534 "$cell"
        wrap=("${as_nobody[@]}")
    fi
}
col_later() {
    [ "$row" = cstore ] || { skip='any text is read'; return; }
    text_cart 99 "-- the user's cart of a later version" >"$name"
    reason='made by a later version' verb=read
}
col_notcart() {
    [ "$row" = cstore ] || { skip='any text is read'; return; }
    printf 'notes about my game\n' >"$name"
    reason='not a cart' verb=read
}
col_changed() {
    [ "$row" != cstore ] || { skip='read and written in one call'; return; }
    waiting=1
    old >"$name"
    during() { printf 'edited by the user\n' >"$name"; }
    reason='changed on disk since it was read' verb=write
}
col_made() {
    [ "$row" != cstore ] || { skip='read and written in one call'; return; }
    waiting=1
    during() { printf 'made by the user\n' >"$name"; }
    reason='changed on disk since it was read' verb=write
}
col_grown() {
    [ "$row" != cstore ] || { skip='read and written in one call'; return; }
    waiting=1
    old >"$name"
    during() { large >"$name"; }
    reason='File too large' verb=read
}
col_folder() {
    mkdir "$name"
    echo "a file of the user's" >"$name/inside.txt"
    reason='Is a directory' verb=read
}
col_dangling() {
    ln -s "$cell/nowhere" "$name"
    reason='a link that leads nowhere' verb=read
}

# ---- A cell ---------------------------------------------------------------------------------
cell() {
    row=$1 col=$2
    cell=$work/cells/$row-$col
    mkdir -p "$cell/home/cdata" "$cell/home/cstore" "$cell/desktop" "$cell/run" "$cell/user"
    problems=() wrap=() skip='' reason='' verb='(read|write)' waiting=0 early=0
    outcome() { :; }
    "row_$row"
    "col_$col"
    if [ -n "$skip" ]; then
        echo "SKIP $row/$col: $skip"
        return
    fi
    says=${says//VERB/$verb}
    # A config.txt there from the start that could not be read is said at start, before the cart's
    # first output: the two outputs go to one file, in the order written (standard output is
    # flushed at each of the cart's lines), which then stands for both.
    [ "$row" = config ] && [ -n "$reason" ] && [ "$waiting" = 0 ] && early=1
    local param=$row
    [ "$waiting" = 1 ] && param="$row wait"
    local before
    [ "$waiting" = 1 ] || before=$(describe "$name")
    run() {
        cd "$cell/run" || exit 2
        exec env HOME="$cell/user" timeout -k 2 $limit "${wrap[@]}" $emulator "$ruma7" "$cart" -x \
            -home "$cell/home" -desktop "$cell/desktop" -p "$param"
    }
    if [ "$early" = 1 ]; then
        (run) >"$cell/stdout" 2>&1 &
    else
        (run) >"$cell/stdout" 2>"$cell/stderr" &
    fi
    local pid=$!
    if [ "$waiting" = 1 ]; then
        # After the read: the file changed, then the word to go on.
        for _ in $(seq $((limit * 10))); do
            grep -qx ready "$cell/stdout" && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        during
        before=$(describe "$name")
        text_cart 43 '-- go' >"$cell/go.rk"
        chmod a+r "$cell/go.rk"
        mv "$cell/go.rk" "$cell/home/cstore/go.rk"
    fi
    wait $pid
    local status=$?
    if [ "$early" = 1 ]; then
        cp "$cell/stdout" "$cell/stderr"
        local said_at cart_at
        said_at=$(grep -nE "$says" "$cell/stdout" | head -n 1 | cut -d: -f1)
        cart_at=$(grep -nvE "^RUNNING: |$says" "$cell/stdout" | head -n 1 | cut -d: -f1)
        [ -n "$said_at" ] && [ -n "$cart_at" ] && [ "$said_at" -lt "$cart_at" ] ||
            problem "not said before the cart's first output (line ${said_at:-none}, the cart's ${cart_at:-none})"
    fi

    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        problem "hung: still running after ${limit}s"
    else
        [ "$status" = 0 ] || problem "exit status $status, expected 0"
        grep -qx 'ok done' "$cell/stdout" || problem "the cart did not finish"
    fi
    local want=$result
    [ -z "$reason" ] && want=$result_new
    [ -z "$want" ] || grep -qxF "$want" "$cell/stdout" ||
        problem "no \"$want\" from the cart: $(grep -vE '^(RUNNING|ok done|ready)' "$cell/stdout" | tr '\n' ' ')"
    local now
    now=$(describe "$name")
    local lines
    lines=$(grep -E "$says" "$cell/stderr")
    if [ -n "$reason" ]; then
        # Once; cart data once more at the save where the cart stops, which is said whenever it fails.
        local times=1
        [ "$row" = cdata ] && times=2
        [ "$now" = "$before" ] || problem "$(basename "$name") was $before, is $now"
        [ "$(echo "$lines" | grep -c .)" = $times ] || problem "said $(echo "$lines" | grep -c .) times, not $times: $lines"
        echo "$lines" | grep -qF "($reason)" || problem "not said with ($reason): $lines"
        [ "$(grep -cE "($says) \\($reason\\)" "$cell/home/log.txt")" = $times ] || problem "log.txt does not say it $times times"
        [ "$(grep -cF "$name" "$cell/home/log.txt")" = $times ] ||
            problem "log.txt names the file on $(grep -cF "$name" "$cell/home/log.txt") lines, not $times: $(grep -F "$name" "$cell/home/log.txt" | tr '\n' ' ')"
    else
        [ -z "$lines" ] || problem "a write that was to succeed said: $lines"
        if [ -f "$name" ] && [ ! -L "$name" ]; then written "$name"; else problem "nothing written: $now"; fi
    fi
    outcome
    # config.txt beside the player stands in for no per-user one, never for one that is there.
    if [ "$row" = config ]; then
        local read=0
        grep -q 'sound_volume 33 // the program folder copy' "$cell/home/log.txt" && read=1
        case $col in
        missing | made) [ $read = 1 ] || problem "the program folder's config.txt was not read" ;;
        *) [ $read = 0 ] || problem "the program folder's config.txt was read in the user's one's place" ;;
        esac
    fi
    report "$row/$col" "$status"
}

# report NAME STATUS: the cell's verdict, with its outputs when it failed (or SHOW=1).
report() {
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$cell/stderr" && problem "sanitizer report"
    if [ ${#problems[@]} = 0 ]; then
        echo "PASS $1"
    else
        echo "FAIL $1: $(printf '%s; ' "${problems[@]}")"
    fi
    if [ ${#problems[@]} != 0 ] || [ "${SHOW:-0}" = 1 ]; then
        echo "    status $2; standard output:"
        head -c 2000 "$cell/stdout" | sed 's/^/      /'
        echo "    standard error:"
        head -c 2000 "$cell/stderr" | sed 's/^/      /'
    fi
}

# ---- Said once ------------------------------------------------------------------------------
# A cart that fails the same five ways at every update for 150 frames: a cstore target it cannot
# read, a cstore name refused, cart data behind a link that leads nowhere and cart data in a
# read-only file whose write the door itself refuses (each saved as the cart turns to the other
# id, by the timed save every second and at exit), captures past the rate limit. Each call fails,
# with its result; each failure is said once, on standard error and in log.txt, and the log names
# each file on that one line alone (no lower layer says it again).
once_cell() {
    cell=$work/cells/once
    mkdir -p "$cell/home/cdata" "$cell/home/cstore" "$cell/desktop" "$cell/run" "$cell/user"
    problems=() wrap=()
    ln -s "$cell/nowhere" "$cell/home/cdata/once.rkd.txt"
    cdata_values >"$cell/home/cdata/door.rkd.txt"
    chmod 444 "$cell/home/cdata/door.rkd.txt"
    text_cart 43 "-- the user's own cart" >"$cell/home/cstore/other.rk"
    chmod 200 "$cell/home/cstore/other.rk"
    echo "a file of the user's" >"$cell/home/cstore/sub"
    if [ ${#as_nobody[@]} -gt 0 ]; then
        chown -R 65534:65534 "$cell"
        wrap=("${as_nobody[@]}")
    fi
    (
        cd "$cell/run" || exit 2
        exec env HOME="$cell/user" timeout -k 2 $limit "${wrap[@]}" $emulator "$ruma7" "$cart" -x \
            -home "$cell/home" -desktop "$cell/desktop" -p once
    ) >"$cell/stdout" 2>"$cell/stderr"
    local status=$? line
    [ "$status" = 0 ] || problem "exit status $status, expected 0"
    grep -qx 'ok done' "$cell/stdout" || problem "the cart did not finish"
    local result
    for result in cstore refused; do
        [ "$(grep -cx "$result 0" "$cell/stdout")" = 5 ] ||
            problem "$result gave [$(grep "^$result" "$cell/stdout" | tr '\n' ' ')], not 0 five times"
    done
    for line in "cstore failed: could not read $cell/home/cstore/other.rk (Permission denied)" \
        "cstore failed: could not write $cell/home/cstore/sub/x.rk (Not a directory)" \
        "cartdata: could not read $cell/home/cdata/once.rkd.txt (a link that leads nowhere)" \
        "cartdata: could not write $cell/home/cdata/door.rkd.txt (Permission denied)" \
        "** too many captures"; do
        # The cart stops with door as its cart data: that last save is said once more.
        local times=1
        [[ "$line" == *door.rkd.txt* ]] && times=2
        [ "$(grep -cxF "$line" "$cell/stderr")" = $times ] ||
            problem "standard error says \"$line\" $(grep -cxF "$line" "$cell/stderr") times, not $times"
        [ "$(grep -cF "$line" "$cell/home/log.txt")" = $times ] ||
            problem "log.txt says \"$line\" $(grep -cF "$line" "$cell/home/log.txt") times, not $times"
    done
    for name in other.rk sub/x.rk once.rkd.txt door.rkd.txt; do
        local times=1
        [ "$name" = door.rkd.txt ] && times=2
        [ "$(grep -cF "$name" "$cell/home/log.txt")" = $times ] ||
            problem "log.txt names $name on $(grep -cF "$name" "$cell/home/log.txt") lines, not $times: $(grep -F "$name" "$cell/home/log.txt" | tr '\n' ' ')"
    done
    [ "$(cat "$cell/home/cdata/door.rkd.txt")" = "$(cdata_values)" ] || problem "door.rkd.txt was changed"
    report once "$status"
}

# A failure that comes back after a success is said again: cart data saved every second into a
# cdata/ made read-only, writable (a save goes through), then read-only again gives two lines; the
# last save, at a stop signal (again) or where the cart stops itself (again_end), fails too and is
# said a third time.
again_cell() {
    local name=$1
    cell=$work/cells/$name
    mkdir -p "$cell/home/cdata" "$cell/home/cstore" "$cell/desktop" "$cell/run" "$cell/user"
    problems=() wrap=()
    if [ ${#as_nobody[@]} -gt 0 ]; then
        chown -R 65534:65534 "$cell"
        wrap=("${as_nobody[@]}")
    fi
    # The row "again" stops the player with SIGTERM, which timeout passes on and then gives the
    # player its -k seconds to end: how fast a stop ends is the signal table's to check, so a busy
    # machine's slow exit under the sanitizers is not taken for a failure here.
    (
        cd "$cell/run" || exit 2
        exec env HOME="$cell/user" timeout -k 20 $limit "${wrap[@]}" $emulator "$ruma7" "$cart" -x \
            -home "$cell/home" -desktop "$cell/desktop" -p "$name"
    ) >"$cell/stdout" 2>"$cell/stderr" &
    local pid=$! file=$cell/home/cdata/again.rkd.txt status held=
    local line="cartdata: could not write $cell/home/cdata/again.rkd.txt (Permission denied)"
    said() { grep -cxF "$line" "$cell/stderr"; }
    # Waits (up to the limit) for the test $@ to hold while the player runs.
    await() {
        for _ in $(seq $((limit * 10))); do
            "$@" && return 0
            kill -0 $pid 2>/dev/null || return 1
            sleep 0.1
        done
        return 1
    }
    said_times() { [ "$(said)" = "$1" ]; }
    saved_since() { [ -f "$file" ] && [ "$(cat "$file")" != "$1" ]; }
    if await grep -qx ready "$cell/stdout"; then
        chmod 555 "$cell/home/cdata"
        await said_times 1 || problem "read-only: said $(said) times, not once"
        chmod 755 "$cell/home/cdata"
        held=$(cat "$file" 2>/dev/null)
        await saved_since "$held" || problem "writable again: the cart data was not saved"
        [ "$(said)" = 1 ] || problem "writable again: said $(said) times, not once"
        chmod 555 "$cell/home/cdata"
        await said_times 2 || problem "read-only again: said $(said) times, not twice"
        held=$(cat "$file")
    else
        problem "the cart did not start"
    fi
    [ "$name" = again ] && kill -TERM $pid
    wait $pid
    status=$?
    [ "$status" = 0 ] || problem "exit status $status at the end, expected 0"
    [ "$(said)" = 3 ] || problem "the last save at exit: said $(said) times in all, not three"
    [ "$(grep -cF "$line" "$cell/home/log.txt")" = 3 ] || problem "log.txt says it $(grep -cF "$line" "$cell/home/log.txt") times, not three"
    [ "$(cat "$file")" = "$held" ] || problem "the cart data changed while its folder was read-only"
    chmod 755 "$cell/home/cdata"
    report "$name" "$status"
}

# The cells run side by side, one for each processor this may use up to four (more only add the
# cost of starting programs at once), each in a subshell of its own; their reports are printed in
# the table's order. The said-once and said-again runs, the longest, which mostly wait for their
# frames, start first beside them.
width=$(nproc)
[ "$width" -le 4 ] || width=4
cell_pids=()
running_cells() {
    local n=0 p
    for p in "${cell_pids[@]}"; do kill -0 "$p" 2>/dev/null && n=$((n + 1)); done
    echo "$n"
}
cells=()
if [ -z "${CELLS:-}" ] || [[ " $CELLS " == *" once "* ]]; then
    (once_cell >"$work/cells/once.report" 2>&1) &
    cells+=(once)
fi
for name in again again_end; do
    if [ -z "${CELLS:-}" ] || [[ " $CELLS " == *" $name "* ]]; then
        (again_cell $name >"$work/cells/$name.report" 2>&1) &
        cells+=($name)
    fi
done
for row in config outputs cdata cstore; do
    for col in missing read large unreadable later notcart changed made grown folder dangling; do
        if [ -n "${CELLS:-}" ] && [[ " $CELLS " != *" $row/$col "* ]]; then continue; fi
        while [ "$(running_cells)" -ge "$width" ]; do wait -n || true; done
        (cell "$row" "$col" >"$work/cells/$row-$col.report" 2>&1) &
        cell_pids+=($!)
        cells+=("$row-$col")
    done
done
wait
for c in "${cells[@]}"; do
    cat "$work/cells/$c.report"
    grep -q '^FAIL ' "$work/cells/$c.report" && failed=1
done
exit $failed
