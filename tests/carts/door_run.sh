#!/bin/bash
# The host files of the player and the tools against what may stand at their names, end to end
# through the real programs: a table whose rows are the files read or written and whose columns
# are what is put at the name first. Every cell runs in a fresh folder, all rows of a column at
# once, and asserts: the run ends (it never waits on the name); what was at the name is as it was
# (type, mode, bytes; a link stays a link and, where the row writes, its target holds the new
# content in its old mode); a write that failed, or a file left as it is because it could not be
# read, is said on standard error, with the file and the reason; the exit status (the player 0
# when its cart finished, a tool 1 when its output failed); no temporary is left.
#   door_run.sh RUMA7 CARTCONV MKDATAPOD RKSCRIPT CART_DIR ASSETS_DIR COLUMN
# COLUMN: fifo, socket, devnull (a link to /dev/null), folder, readonly (mode 0444, run as the
# user nobody when root), size (a file-size limit that start-up and small files pass), link (a
# link to a regular file in another folder), large (a 3 GB sparse file at the name of a small file
# the player reads whole: only those rows), or signal (SIGTERM while the player waits on a FIFO
# named as its cart or as -i, or in a start-up read that blocks). SHOW=1 prints every cell's
# output; ROWS="cdata save" runs only those rows.
set -u
ruma7=$1 cartconv=$2 mkdatapod=$3 rkscript=$4 carts=$5 assets=$6 column=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
emulator=${RUMA7_EMULATOR:-}
# Only tells a hang: a run of a fraction of a second can take many under a sanitizer, with every
# row of a column at once on two busy cores.
limit=90
# The file-size limit in bytes: start-up's few bytes and the small files pass it, the row's file
# does not.
size_limit=400

# The programs, the cart and the assets where the user nobody can reach them too; the player and
# cartconv take data.pod from their own folder.
bin=$work/bin
mkdir -p "$bin" "$work/ref" "$work/cells" "$work/verdicts"
cp "$ruma7" "$cartconv" "$mkdatapod" "$rkscript" "$(dirname "$ruma7")/data.pod" "$bin/"
ruma7=$bin/$(basename "$ruma7") cartconv=$bin/$(basename "$cartconv")
mkdatapod=$bin/$(basename "$mkdatapod") rkscript=$bin/$(basename "$rkscript")
cart=$work/door_files.lua
cp "$carts/door_files.lua" "$cart"
cp -r "$assets" "$work/assets"
chmod -R a+rX "$work"
as_nobody=()
[ "$(id -u)" = 0 ] && as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# What the tools write at a plain new name, to compare their output through a link with.
$emulator "$cartconv" "$cart" "$work/ref/door.rk" >/dev/null &&
    $emulator "$mkdatapod" "$work/assets" "$work/ref/door.pod" --no-carts >/dev/null &&
    $emulator "$rkscript" --chunk "$work/ref/door.luac" "$cart" >/dev/null || {
    echo "the tools cannot write their reference outputs"
    exit 1
}

# What is at a path, without reading anything but a regular file: its type, mode and bytes; a
# link's target; a folder's listing.
describe() {
    local p=$1
    if [ -L "$p" ]; then echo "a link to $(readlink "$p")"
    elif [ -p "$p" ]; then echo "a FIFO of mode $(stat -c %a "$p")"
    elif [ -S "$p" ]; then echo "a socket of mode $(stat -c %a "$p")"
    elif [ -d "$p" ]; then echo "a folder of mode $(stat -c %a "$p") holding [$(ls -A "$p" | tr '\n' ' ')]"
    elif [ -f "$p" ]; then
        echo "a file of mode $(stat -c %a "$p"), $(stat -c %s "$p") bytes, sha1 $(sha1sum <"$p" | cut -c1-12)"
    elif [ -e "$p" ]; then echo "something else"
    else echo "nothing"; fi
}

problem() { problems+=("$*"); }
# The line a cart printed for one of its results.
result_line() {
    grep -qxF "$1" "$cell/stdout" ||
        problem "no \"$1\" from the cart: $(grep -vE '^(RUNNING|ok done)' "$cell/stdout" | tr '\n' ' ')"
}

# ---- Rows ---------------------------------------------------------------------------------
# Each sets: name (the file), prog (player or tool), access (r: only read; w: only written; rw:
# read, then written), cmd (run from $cell/run), says (an extended regex that standard error
# matches when the write fails, or, for a file only read, once when it could not be read; a line
# that ends with the reason in parentheses unless the row sets reason=0) and skip[COLUMN] for a
# cell that makes no sense; it may replace
# old PATH (the bytes that were at the name), fresh PATH (checks what a write left) and outcome
# (checks the run's own results; $readable and $written tell the column).
player_row() {
    prog=player
    cmd=("$ruma7" "$cart" -x -home "$cell/home" -desktop "$cell/desktop" -p "$1")
}
door_cart_text() { printf 'ruma-7 cartridge // door\nversion 43\n__lua__\n-- door old cart\n'; }
is_text_cart() { [ "$(head -c 16 "$1")" = "ruma-7 cartridge" ] || problem "$2 is no text cart"; }

row_config() {
    name=$cell/home/config.txt says='could not.*config\.txt'
    player_row config
    old() { printf '// kept as it was\nvolume 77\n' >"$1"; }
    fresh() {
        grep -q '^// Configuration for' "$1" || problem "the config.txt written holds no settings"
        grep -qx 'volume 77' "$1" || problem "the config.txt written lost the volume read from it"
    }
}
row_sdl() {
    name=$cell/home/sdl_controllers.txt access=r says='could not read .*/sdl_controllers\.txt'
    player_row sdl
    skip[size]="only read: nothing is written where a file is"
    old() { printf '// no mappings here, kept as it was\n' >"$1"; }
}
row_cdata() {
    name=$cell/home/cdata/door.rkd.txt says='cartdata: could not (read|write) .*door\.rkd\.txt'
    player_row cdata
    # Slot 0 holds 1 and slot 1 0xabcd (as 16.16 numbers); the cart sets slot 0 to 2.
    old() {
        {
            printf '000100000000abcd%048d\n' 0
            for _ in 1 2 3 4 5 6 7; do printf '%064d\n' 0; done
        } >"$1"
    }
    fresh() {
        [ "$(head -c 16 "$1")" = 000200000000abcd ] ||
            problem "the cart data written begins $(head -c 16 "$1"), not with slot 0 set and slot 1 as read"
        [ "$(wc -c <"$1")" = 520 ] || problem "the cart data written holds $(wc -c <"$1") bytes"
    }
    outcome() {
        if [ "$readable" = 1 ]; then result_line "cartdata true 1"; else result_line "cartdata false 0"; fi
    }
}
row_cstore() {
    name=$cell/home/cstore/door.rk says='cstore failed: could not (read|write) .*door\.rk'
    player_row cstore
    old() { door_cart_text >"$1"; }
    fresh() {
        is_text_cart "$1" "the cstore file written"
        grep -q -- '-- door old cart' "$1" || problem "the cstore file written lost the code of the cart read"
    }
    # 0 for a failed write; nothing at all for a name the cart-path check refuses (a link out of
    # cstore/).
    outcome() {
        if [ "$written" = 1 ]; then result_line "cstore 8192"
        else grep -qxE 'cstore (0|none)' "$cell/stdout" || result_line "cstore 0"; fi
    }
}
row_save() {
    # Something that is no file cannot be read to be backed up first: that is the failure said.
    name=$cell/home/carts/doorsave.rk says='save failed: could not (read|write) .*doorsave\.rk'
    player_row save
    old() { door_cart_text >"$1"; }
    fresh() {
        is_text_cart "$1" "the saved cart"
        grep -q 'door save marker' "$1" || problem "the saved cart is not the running one"
    }
    # The old file that could be read is kept as a dated backup.
    outcome() {
        local backups
        backups=$(find "$cell/home/backup" -name '*doorsave.rk' 2>/dev/null)
        if [ "$readable" = 0 ]; then
            [ -z "$backups" ] || problem "a backup of something unreadable: $backups"
        elif [ "$(echo "$backups" | grep -c .)" != 1 ]; then
            problem "backups: [${backups//$'\n'/ }], expected one"
        else
            cmp -s "$backups" "$cell/old" || problem "the backup does not hold the old file's bytes"
        fi
    }
}
row_outputs() {
    name=$cell/home/outputs.txt says='could not (read|write) .*/outputs\.txt'
    player_row outputs
    # Twelve files written in earlier runs: about 900 bytes.
    old() {
        for i in $(seq 12); do echo "1 $i 10 1000000000 $cell/elsewhere/an_earlier_output_$i.txt"; done >"$1"
    }
    fresh() {
        grep -q 'an_earlier_output_12.txt$' "$1" || problem "the outputs.txt written lost the entries read"
        grep -q "$cell/desktop/doorout.txt\$" "$1" ||
            problem "the outputs.txt written does not list doorout.txt"
    }
}
row_favourites() {
    name=$cell/home/favourites.txt says='install_games: could not (read|write) .*/favourites\.txt'
    player_row favourites
    # Five favourites: the list written back is larger than the size limit.
    old() {
        local i
        for i in 1 2 3 4 5; do
            printf '|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n' "door$i" "m$i" 0 someone "cart$i.rk" "cart $i"
        done >"$1"
    }
    fresh() { ! grep -qv '^|' "$1" || problem "favourites.txt holds lines that are no favourites"; }
}
row_printh() {
    name=$cell/home/appdata/ruma-7/door.rkl says='printh: could not write .*/door\.rkl' access=w
    player_row printh
    # Appended to: at least the size limit already, so that no byte of the line fits under it.
    old() {
        for i in $(seq 10); do printf 'an older log line %02d, fifty bytes, kept as it was\n' "$i"; done >"$1"
    }
    fresh() {
        [ "$(tail -n 1 "$1")" = "door printh line" ] || problem "the log file does not end with the line"
        [ "$(head -n 10 "$1" | sha1sum)" = "$(sha1sum <"$cell/old")" ] ||
            problem "the log file lost its old lines"
    }
}
row_screen() {
    # A capture's failure names no file on standard error (log.txt does).
    name=$cell/home/appdata/ruma-7/doorshot.png access=w reason=0
    says='could not save screenshot|could not.*doorshot\.png'
    player_row screen
    fresh() {
        local size
        size=$(identify -format '%wx%h' "$1" 2>/dev/null)
        [ "$size" = 128x128 ] || problem "the screenshot written is ${size:-no picture}"
    }
}
tool_row() { # NAME SAYS COMMAND...: a tool writing $cell/out/NAME, the same as ref/NAME
    name=$cell/out/$1 says=$2 prog=tool access=w
    shift 2
    cmd=("$@")
    fresh() {
        cmp -s "$1" "$work/ref/$(basename "$name")" || problem "the output is not what a new name gets"
    }
}
row_cartconv() { tool_row door.rk 'could not.*door\.rk' "$cartconv" "$cart" "$cell/out/door.rk"; }
row_mkdatapod() {
    tool_row door.pod 'could not.*door\.pod' "$mkdatapod" "$work/assets" "$cell/out/door.pod" --no-carts
}
row_rkscript() {
    tool_row door.luac 'could not.*door\.luac' "$rkscript" --chunk "$cell/out/door.luac" "$cart"
}

all_rows="config sdl cdata cstore save outputs favourites printh screen cartconv mkdatapod rkscript"
# The player's own small files, read whole with a size limit.
large_rows="config sdl outputs favourites"

# ---- Columns ------------------------------------------------------------------------------
# Each puts its thing at $name and sets readable (the old bytes can be read), written (the write
# is to succeed), wrap (what the command runs under) and target (a link's target).
col_fifo() { mkfifo "$name"; }
col_socket() {
    # Bound from inside its folder: a socket's path is short.
    (cd "$(dirname "$name")" &&
        python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
            "$(basename "$name")")
}
col_devnull() { ln -s /dev/null "$name"; }
col_folder() {
    mkdir "$name"
    echo "a file of the user's" >"$name/inside.txt"
}
col_readonly() {
    old "$name"
    chmod 444 "$name"
    readable=1
    if [ ${#as_nobody[@]} -gt 0 ]; then
        chown -R 65534:65534 "$cell"
        wrap=("${as_nobody[@]}")
    fi
}
col_size() {
    old "$name"
    readable=1
    wrap=(prlimit "--fsize=$size_limit" --)
}
col_link() {
    target=$(dirname "$name")/linked/$(basename "$name")
    mkdir -p "$(dirname "$target")"
    old "$target"
    chmod 600 "$target"
    touch -d @1000000000 "$target"
    ln -s "$target" "$name"
    readable=1
    [ "$access" = r ] || written=1
}

# ---- A cell -------------------------------------------------------------------------------
# cell ROW COLUMN: one line, PASS, FAIL with the problems, or SKIP with the reason, in
# $work/verdicts/ROW; with SHOW=1 or a failure, the run's output follows it.
cell() {
    local row=$1 col=$2 verdict=$work/verdicts/$1
    cell=$work/cells/$row
    mkdir -p "$cell/home" "$cell/desktop" "$cell/run" "$cell/out" "$cell/user"
    name='' prog='' access=rw says='' reason=1 cmd=() target='' readable=0 written=0 wrap=() problems=()
    declare -A skip=()
    old() { printf 'the old %s file, kept as it was\n' "$row" >"$1"; }
    fresh() { :; }
    outcome() { :; }
    "row_$row"
    if [ -n "${skip[$col]:-}" ]; then
        echo "SKIP $row/$col: ${skip[$col]}" >"$verdict"
        return
    fi
    old "$cell/old"
    mkdir -p "$(dirname "$name")"
    "col_$col"
    local before target_before
    before=$(describe "$name")
    [ -n "$target" ] && target_before=$(describe "$target")

    (
        cd "$cell/run" || exit 2
        trap '' XFSZ
        exec env HOME="$cell/user" timeout -k 2 $limit "${wrap[@]}" $emulator "${cmd[@]}"
    ) >"$cell/stdout" 2>"$cell/stderr"
    local status=$?

    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        problem "hung: still running after ${limit}s"
    elif [ "$prog" = player ]; then
        [ "$status" = 0 ] || problem "exit status $status, expected 0"
        grep -qx 'ok done' "$cell/stdout" || problem "the cart did not finish"
    else
        local want=$((1 - written))
        [ "$access" = r ] && want=0
        [ "$status" = "$want" ] || problem "exit status $status, expected $want"
    fi
    local now
    now=$(describe "$name")
    [ "$now" = "$before" ] || problem "$(basename "$name") was $before, is $now"
    if [ -n "$target" ]; then
        now=$(describe "$target")
        if [ "$written" = 0 ]; then
            [ "$now" = "$target_before" ] || problem "the link's target was $target_before, is $now"
        elif [ ! -f "$target" ] || [ -L "$target" ]; then
            problem "the link's target is $now"
        elif [ "$now" = "$target_before" ] && [ "$(stat -c %Y "$target")" = 1000000000 ]; then
            problem "the link's target was not written"
        else
            [ "$(stat -c %a "$target")" = 600 ] ||
                problem "the link's target has mode $(stat -c %a "$target"), not 600"
            fresh "$target"
        fi
    fi
    if [ "$access" != r ]; then
        if [ "$written" = 0 ]; then
            grep -Eq "$says" "$cell/stderr" || problem "standard error has no line matching /$says/"
            [ "$reason" = 0 ] || grep -Eq "($says).* \([A-Z][^()]*\)\$" "$cell/stderr" ||
                problem "standard error gives no reason: $(grep -E "$says" "$cell/stderr" | head -n 1)"
        else
            grep -Eq "$says" "$cell/stderr" &&
                problem "a write that was to succeed said: $(grep -E "$says" "$cell/stderr" | head -n 1)"
        fi
    elif [ -n "$says" ]; then
        # Only read: one that could not be read is kept as it is, and said once.
        local lines
        lines=$(grep -Ec "($says) \([A-Z][^()]*\)\$" "$cell/stderr")
        [ "$lines" = $((1 - readable)) ] ||
            problem "standard error says it $lines times, expected $((1 - readable)): $(grep -E "$says" "$cell/stderr" | head -n 2)"
    fi
    outcome
    local left
    left=$(find "$cell" -name '*.tmp' | sed "s|^$cell/||")
    [ -z "$left" ] || problem "temporaries left: ${left//$'\n'/ }"
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$cell/stderr" && problem "sanitizer report"

    put_verdict "$row/$col" "" "$status" >"$verdict"
}

# put_verdict CELL NOTE STATUS: PASS (with the note) or FAIL with the problems; with SHOW=1 or a
# failure, the run's output follows it.
put_verdict() {
    if [ ${#problems[@]} = 0 ]; then
        echo "PASS $1$2"
    else
        echo "FAIL $1: $(printf '%s; ' "${problems[@]}")"
    fi
    if [ ${#problems[@]} != 0 ] || [ "${SHOW:-0}" = 1 ]; then
        echo "    status $3; standard output:"
        head -c 2000 "$cell/stdout" | sed 's/^/      /'
        echo "    standard error:"
        head -c 2000 "$cell/stderr" | sed 's/^/      /'
    fi
}

# ---- Too large to read --------------------------------------------------------------------
# The peak memory of a command's process tree in KB, written to the file named first.
peak_rss='import resource, subprocess, sys
status = subprocess.call(sys.argv[2:])
open(sys.argv[1], "w").write("%d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
sys.exit(status if status >= 0 else 128 - status)'

# large_case ROW: a 3 GB sparse file at the row's name. It is not read, and the log says so in one
# line, the row's own (File too large); the cart runs to its end; the player's memory stays small
# (the file read whole took 2 GB); a file only read is kept.
large_case() {
    local row=$1 verdict=$work/verdicts/$1 status rss
    cell=$work/cells/$row
    mkdir -p "$cell/home" "$cell/desktop" "$cell/run" "$cell/user"
    name='' access=rw cmd=() problems=()
    local -A skip=()
    "row_$row"
    truncate -s 3G "$name"
    (
        cd "$cell/run" || exit 2
        exec env HOME="$cell/user" python3 -c "$peak_rss" "$cell/rss" timeout -k 2 $limit $emulator "${cmd[@]}"
    ) >"$cell/stdout" 2>"$cell/stderr"
    status=$?
    rss=$(cat "$cell/rss" 2>/dev/null)
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        problem "hung: still running after ${limit}s"
    else
        [ "$status" = 0 ] || problem "exit status $status, expected 0"
        grep -qx 'ok done' "$cell/stdout" || problem "the cart did not finish"
    fi
    [ "${rss:-0}" -lt 102400 ] || problem "the player took ${rss} KB of memory"
    [ "$(grep -cE "($says) \(File too large\)" "$cell/home/log.txt" 2>/dev/null)" = 1 ] ||
        problem "log.txt does not say once that the file is too large"
    [ "$(grep -cF "$name" "$cell/home/log.txt" 2>/dev/null)" = 1 ] ||
        problem "log.txt names the file on other lines too: $(grep -F "$name" "$cell/home/log.txt" | head -n 3)"
    [ "$access" != r ] || [ "$(stat -c %s "$name" 2>/dev/null)" = 3221225472 ] ||
        problem "$(basename "$name") was a 3 GB file, is $(describe "$name")"
    grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$cell/stderr" && problem "sanitizer report"
    put_verdict "$row/large" " (${rss} KB)" "$status" >"$verdict"
}

# ---- The stop signal ----------------------------------------------------------------------
# signal_case LABEL PLAYER-ARGUMENTS...: the player waits on $work/fifo, which nobody opens;
# SIGTERM ends it (any status but a kill's).
signal_case() {
    local label=$1 pid status
    shift
    problems=()
    rm -rf "$work/fifo" "${work:?}/home" && mkfifo "$work/fifo" && mkdir -p "$work/home" "$work/run"
    (cd "$work/run" && exec env HOME="$work/run" $emulator "$ruma7" "$@" -x -home "$work/home") \
        >"$work/out" 2>"$work/err" &
    pid=$!
    # Until it waits on the FIFO, or has ended; the signal goes at the latest after about ten
    # seconds.
    for _ in $(seq 100); do
        kill -0 $pid 2>/dev/null || break
        case $(cat /proc/$pid/wchan 2>/dev/null) in wait_for_partner | pipe_read | pipe_wait) break ;; esac
        sleep 0.1
    done
    terminate $pid 30
    status=$?
    [ -p "$work/fifo" ] || problem "the FIFO is now $(describe "$work/fifo")"
    count_signal_verdict "signal/$label" "$status"
}

# terminate PID SECONDS: sends SIGTERM and waits, for SECONDS at most (only a guard against a hang:
# the player ends within milliseconds), for the player to end; its status.
terminate() {
    kill -TERM "$1" 2>/dev/null
    for _ in $(seq $(($2 * 10))); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$1" 2>/dev/null; then
        problem "hung: still running $2 s after SIGTERM"
        kill -KILL "$1"
    fi
    wait "$1"
}

# count_signal_verdict CASE STATUS: PASS or FAIL with the problems and the run's output, counted.
count_signal_verdict() {
    if [ ${#problems[@]} = 0 ]; then
        echo "PASS $1 (status $2)"
        passed=$((passed + 1))
    else
        echo "FAIL $1: $(printf '%s; ' "${problems[@]}")"
        echo "    status $2; output: $(head -c 1000 "$work/out" "$work/err" | tr '\n' ' ')"
        failed=$((failed + 1))
    fi
}

# blocked_read_case NAME: the player's start-up read of NAME in its per-user folder blocks for
# ever (a preloaded test double, built here); SIGTERM ends the player at once, by the signal.
blocked_read_case() {
    local file=$1 pid status
    problems=()
    rm -rf "${work:?}/home" "$work/began" && mkdir -p "$work/home" "$work/run"
    echo '// read by a read that never ends' >"$work/home/$file"
    # The sanitizer's runtime would otherwise insist on coming first among the preloaded libraries.
    local asan=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
    (cd "$work/run" && exec env HOME="$work/run" BLOCKING_READ_NAME="/$file" BLOCKING_READ_MARK="$work/began" \
        LD_PRELOAD="$work/blocking_read.so" ASAN_OPTIONS="$asan" "$ruma7" "$cart" -x -home "$work/home") \
        >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 600); do
        [ -e "$work/began" ] || ! kill -0 $pid 2>/dev/null && break
        sleep 0.1
    done
    [ -e "$work/began" ] || problem "the read of $file did not begin"
    terminate $pid 10
    status=$?
    [ "$status" = 143 ] || problem "exit status $status, expected 143 (SIGTERM)"
    count_signal_verdict "signal/$file read" "$status"
}

passed=0 failed=0 skipped=0
if [ "$column" = signal ]; then
    signal_case "cart" "$work/fifo"
    signal_case "-i" "$cart" -p wait -i "$work/fifo"
    if ${CC:-cc} -shared -fPIC -o "$work/blocking_read.so" "$carts/door_blocking_read.c" -ldl; then
        blocked_read_case config.txt
        blocked_read_case sdl_controllers.txt
    else
        echo "FAIL signal: the blocking read's test double does not build"
        failed=$((failed + 1))
    fi
else
    run_cell=cell rows=${ROWS:-$all_rows}
    if [ "$column" = large ]; then
        run_cell=large_case rows=${ROWS:-$large_rows}
    elif ! declare -F "col_$column" >/dev/null; then
        echo "door_run.sh: unknown column $column"
        exit 2
    fi
    for row in $rows; do
        $run_cell "$row" "$column" &
    done
    wait
    for row in $rows; do
        [ -s "$work/verdicts/$row" ] || echo "FAIL $row/$column: no verdict" >"$work/verdicts/$row"
        cat "$work/verdicts/$row"
        case $(head -c 4 "$work/verdicts/$row" 2>/dev/null) in
        PASS) passed=$((passed + 1)) ;;
        SKIP) skipped=$((skipped + 1)) ;;
        *) failed=$((failed + 1)) ;;
        esac
    done
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
