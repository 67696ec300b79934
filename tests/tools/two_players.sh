#!/bin/bash
# Two players saving one cart at once: counts the files a save replaced that are kept nowhere.
#   two_players.sh RUMA7 [RUNS]   (not run by CI: a race, counted over RUNS runs, 5 by default)
# Each run starts two players in execution mode (each with a home folder of its own) on one cart
# file; each pokes its number and a save count into the map and saves, 30 times. Every version of
# the file (the first, and each save's, told by those two map bytes) must end as the file at the
# name, as a backup in either home's backup/, or replaced by its own player's next save, which then
# says nothing: a save that says "changed on disk" found another cart's file there, so its own
# last version was replaced by the other player, who must have kept it. A version left in none of
# these was lost. Prints each run's count of lost versions, and exits 1 when any run lost one.
set -u
ruma7=$(realpath "$1") runs=${2:-5}
saves=30
work=$(mktemp -d)
[ -n "${KEEP:-}" ] && echo "kept in $work" || trap 'rm -rf "$work"' EXIT
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker

# version FILE: "player.save" of the map's first two bytes, or "first" for the cart as made.
version() {
    local row
    row=$(awk 'found { print; exit } /^__map__/ { found = 1 }' "$1" | tr -d '\r')
    if [ -z "$row" ]; then echo first; else echo "$((16#${row:2:2})).$((16#${row:0:2}))"; fi
}

failed=0
for run in $(seq "$runs"); do
    dir=$work/$run
    mkdir -p "$dir/h1" "$dir/h2"
    # One cart; each player tells its number by the parameter it is given (stat(6)).
    printf 'ruma-7 cartridge // the shared cart\nversion 43\n__lua__\n' >"$dir/game.rk"
    printf 'local p=stat(6)=="2" and 2 or 1\nfor n=1,%d do poke(0x2000,n) poke(0x2001,p) save() printh("saved "..n) end\n' \
        "$saves" >>"$dir/game.rk"
    for p in 1 2; do
        (cd "$dir" && exec timeout -k 5 300 "$ruma7" game.rk -x -home "$dir/h$p" -p "$p" >"$dir/p$p.log" 2>&1) &
    done
    wait
    declare -A kept=()
    kept[$(version "$dir/game.rk")]=1
    for f in "$dir"/h1/backup/* "$dir"/h2/backup/*; do
        [ -f "$f" ] && kept[$(version "$f")]=1
    done
    lost=0
    for p in 1 2; do
        # silent[n]: save n of player p said nothing of another cart's file, and wrote.
        declare -A silent=() wrote=()
        n=1 changed=0 fail=0
        while IFS= read -r line; do
            case $line in
            *"changed on disk since it was read"*) changed=1 ;;
            *failed*) fail=1 ;;
            "saved "*)
                [ $fail = 0 ] && wrote[$n]=1
                [ $fail = 0 ] && [ $changed = 0 ] && silent[$n]=1
                n=$((n + 1)) changed=0 fail=0
                ;;
            esac
        done <"$dir/p$p.log"
        [ $((n - 1)) = $saves ] || { echo "run $run: player $p ended after $((n - 1)) saves: $(tail -n 3 "$dir/p$p.log")"; failed=1; }
        for n in $(seq "$saves"); do
            [ -n "${wrote[$n]:-}" ] || continue
            v=$p.$n
            next=$((n + 1))
            # Kept, or replaced by its own player's next save, which said nothing.
            [ -n "${kept[$v]:-}" ] && continue
            [ -n "${silent[$next]:-}" ] && continue
            lost=$((lost + 1))
        done
        unset silent wrote
    done
    # The first version: kept, or replaced silently by the first save of one player.
    first_silent=0
    for p in 1 2; do grep -m1 -E 'changed on disk|saved 1$' "$dir/p$p.log" | grep -qx 'saved 1' && first_silent=$((first_silent + 1)); done
    [ -n "${kept[first]:-}" ] || [ "$first_silent" -gt 0 ] || lost=$((lost + 1))
    unset kept
    echo "run $run: $lost of $((2 * saves + 1)) versions lost (backups: $(ls "$dir"/h1/backup "$dir"/h2/backup 2>/dev/null | grep -c '_game.*\.rk$'))"
    [ "$lost" = 0 ] || failed=1
done
exit $failed
