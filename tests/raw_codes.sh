#!/usr/bin/env bash
# The machine's codes and the hardware registers are used by name: no raw register address
# (0x5f00-0x5f80) outside the register table (hardware/registers.h) and the memory map's own code
# (hardware/memory*), and no raw number stored in or compared with a pending command, a
# machine mode, a console overlay or a pause state (their names: hardware/console_state.h,
# runtime/pause_menu.h). Comments and string literals are not checked: they may cite addresses.
#
#   raw_codes.sh SOURCE_DIR
set -u
shopt -s lastpipe # report sets failed in this shell
root=$1
cd "$root" || exit 1
failed=0

# Each source line without its string literals and comments, as FILE:LINE:TEXT.
code_lines() { # DIR...
    find "$@" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z |
        xargs -0 awk '{
            line = $0
            gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
            gsub(/\/\*.*\*\//, "", line)
            sub(/\/\/.*/, "", line)
            print FILENAME ":" FNR ":" line
        }'
}

report() { # WHAT, lines on stdin
    local found
    found=$(cat)
    if [ -n "$found" ]; then
        echo "FAIL: $1:"
        echo "$found"
        failed=1
    fi
}

sources=(audio bench cart framework hardware runtime script tools)

# Register addresses, in hexadecimal or decimal, or as an offset from the register area.
code_lines "${sources[@]}" |
    grep -v -E '^hardware/(registers\.h|memory[a-z_]*\.(cpp|h)):' |
    grep -i -E '0x5f([0-7][0-9a-f]|80)\b|\b(243[2-9][0-9]|244[0-4][0-9])\b|RUMA7_ADDR_REGISTERS *\+ *[0-9]' |
    report "raw register addresses (use hardware/registers.h)"

# Machine codes, tests included.
field='(pending_command|machine_mode|console_overlay|app\.pause_state)'
code_lines "${sources[@]}" tests |
    grep -E "$field *(==|!=|=) *-?[0-9]|\b[0-9]+ *(==|!=) *[A-Za-z_.>-]*$field\b|EXPECT_EQ\([A-Za-z_.>-]*$field, *[0-9]" |
    report "raw machine codes (use the COMMAND_, MACHINE_, OVERLAY_ and PAUSE_ names)"

[ $failed -eq 0 ] && echo "machine codes and registers are used by name"
exit $failed
