#!/usr/bin/env bash
# An early end of the test command (.ci/test) ends every job and step it started, with every
# process under them, and leaves no temporary behind. Each step is a stand-in here (nothing is
# built or tested): it makes a temporary, and the steps still running at the signal start
# processes of the kinds real steps leave: one in a session of its own, one whose parent has
# ended, and (at SIGTERM) one that ignores SIGTERM. SIGTERM comes while the sanitizer tests run in
# the foreground beside the background builds; SIGINT while the collector stress and the README's
# commands run side by side. The command must end within 60 s with the signal's status, leave no
# process that carries the run's mark in its environment, and leave the folder it was given as
# TMPDIR empty.
#   ci_early_end.sh SOURCE_DIR
set -u
source=$1
work=$(mktemp -d)
mark=ruma7-early-end-$$
# The processes that carry the mark, by their ids.
marked() { grep -lsxzF "RUMA7_CI_MARK=$mark" /proc/[0-9]*/environ | cut -d/ -f3; }
trap 'for p in $(marked); do kill -KILL "$p"; done; rm -rf "$work"' EXIT

cat >"$work/stand_in.sh" <<'END'
# stand_in.sh STEP: in place of the test command's step STEP; those in $LONG run until ended.
mktemp >/dev/null
[[ " $LONG " = *" $1 "* ]] || exit 0
setsid sleep 600 &
(sleep 600 &)
[ "$IGNORE_TERM" = 1 ] && (trap '' TERM && sleep 600) &
echo "$1" >>"$RUNNING"
wait
END

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
declare -A long=([TERM]="asan-tests tsan-build" [INT]="gc-stress readme-commands tsan-build")
declare -A ignore_term=([TERM]=1 [INT]=0)
for sig in TERM INT; do
    mkdir "$work/$sig" "$work/$sig/tmp"
    running=$work/$sig/running
    # With every signal's default disposition: a job of this script would ignore SIGINT.
    env --default-signal RUMA7_CI_MARK="$mark" RUMA7_CI_STAND_IN="bash $work/stand_in.sh" RUNNING="$running" \
        LONG="${long[$sig]}" IGNORE_TERM="${ignore_term[$sig]}" TMPDIR="$work/$sig/tmp" \
        bash "$source/.ci/test" >"$work/$sig/out" 2>&1 &
    pid=$!
    started() { [ "$(sort "$running" 2>/dev/null | tr '\n' ' ')" = "${long[$sig]} " ]; }
    for _ in $(seq 600); do
        started || ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.1
    done
    if ! started; then
        fail "SIG$sig: the steps ${long[$sig]} did not all start"
        cat "$work/$sig/out"
        continue
    fi
    kill "-$sig" "$pid"
    if ! timeout 60 tail --pid="$pid" -s 0.1 -f /dev/null; then
        fail "SIG$sig: still running 60 s after the signal"
        kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    [ "$status" != $((128 + $(kill -l "$sig"))) ] && fail "SIG$sig: exit status $status"
    # A process killed at the end may take a moment to go: only one still there after 10 s is left.
    left=$(marked)
    for _ in $(seq 100); do
        [ -z "$left" ] && break
        sleep 0.1
        left=$(marked)
    done
    [ -z "$left" ] || fail "SIG$sig: processes left: $(for p in $left; do tr '\0' ' ' </proc/"$p"/cmdline; echo; done)"
    for p in $left; do kill -KILL "$p"; done
    found=$(find "$work/$sig/tmp" -mindepth 1)
    [ -z "$found" ] || fail "SIG$sig: temporaries left: $found"
done
[ $failed = 0 ] && echo "the test command ends every job and step and removes its temporaries at SIGTERM and SIGINT"
exit $failed
