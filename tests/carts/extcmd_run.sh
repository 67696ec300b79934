#!/bin/bash
# extcmd end to end: runs extcmd_capture.lua in execution mode with a temporary home and desktop
# and a recording stand-in for xdg-open first on PATH, then checks where the screenshots landed
# and their sizes (ImageMagick's identify), the audio recording (soxi), the folder opener's calls
# and the exit status.
#   extcmd_run.sh RUMA7 CART   (SHOW=1 prints the output always)
set -u
binary=$1 cart=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/desktop" "$work/bin"
cat >"$work/bin/xdg-open" <<STANDIN
#!/bin/sh
echo "\$1" >>"$work/opened"
STANDIN
chmod +x "$work/bin/xdg-open"
rm -rf /tmp/ruma7_extcmd_escape
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy RUMA7_PICADE_MARKER=/nonexistent/picade-marker
PATH="$work/bin:$PATH" timeout -k 5 120 ${RUMA7_EMULATOR:-} "$binary" "$cart" -x -home "$work/home" \
    -desktop "$work/desktop" >"$work/out" 2>&1
status=$?
# The opener runs in the background, and may still be starting when the player has ended: its
# calls are awaited (at most 30 s).
for _ in $(seq 300); do
    [ "$(wc -l <"$work/opened" 2>/dev/null || echo 0)" -ge 10 ] && break
    sleep 0.1
done
sleep 0.2 # time for an eleventh call, which would be wrong, to show
failed=0
fail() { echo "$*"; failed=1; }
[ "$status" = 0 ] || fail "exit status $status, expected 0"
grep -q '^fail' "$work/out" && fail "the cart reported failures"
grep -q '^ok commands' "$work/out" || fail "the cart did not get through its commands"
grep -qE 'runtime error:|AddressSanitizer|LeakSanitizer' "$work/out" && fail "sanitizer report"
size() { identify -format '%wx%h' "$1" 2>/dev/null; }
# The desktop: one screenshot at the default scale 3, one named by set_filename at scale 1.
mapfile -t numbered < <(find "$work/desktop" -name '*_0.png')
[ ${#numbered[@]} = 1 ] || fail "desktop screenshots: ${numbered[*]:-none}"
[ ${#numbered[@]} = 1 ] && { [ "$(size "${numbered[0]}")" = 384x384 ] || fail "desktop screenshot $(size "${numbered[0]}")"; }
# The picture is the screen: the red square at the top left, dark blue beside it.
pixel() { identify -format "%[pixel:p{$2}]" "$1" 2>/dev/null; }
if [ ${#numbered[@]} = 1 ]; then
    red=$(pixel "${numbered[0]}" 30,30) blue=$(pixel "${numbered[0]}" 250,30)
    [ -n "$red" ] && [ "$red" != "$blue" ] || fail "screenshot pixels: $red $blue"
fi
named="$work/desktop/tmpruma7_extcmd_escape.png"
[ -f "$named" ] || fail "no $(basename "$named") on the desktop: $(ls "$work/desktop")"
[ -f "$named" ] && { [ "$(size "$named")" = 128x128 ] || fail "named screenshot $(size "$named")"; }
[ -e /tmp/ruma7_extcmd_escape ] && fail "the output name left its folder"
[ "$(find "$work/desktop" -type f | wc -l)" = 2 ] || fail "desktop files: $(ls "$work/desktop")"
# The output folder under appdata: the scale-2 screenshot, and no GIF (nothing was recorded).
mapfile -t outputs < <(find "$work/home/appdata" -type f -name '*.png')
[ ${#outputs[@]} = 1 ] || fail "output folder screenshots: ${outputs[*]:-none}"
[ ${#outputs[@]} = 1 ] && { [ "$(size "${outputs[0]}")" = 256x256 ] || fail "output screenshot $(size "${outputs[0]}")"; }
[ -z "$(find "$work/home/appdata" "$work/desktop" -name '*.gif')" ] || fail "a gif without frames"
# The audio recording: a WAV in the output folder, 22050 Hz mono 16-bit (sox's soxi). How many
# samples it holds depends on the audio device (SDL's dummy driver here), so that is not checked.
mapfile -t wavs < <(find "$work/home/appdata" "$work/desktop" -type f -name '*.wav')
if [ ${#wavs[@]} != 1 ] || [ "$(dirname "${wavs[0]}")" != "$(dirname "${outputs[0]:-/none/x}")" ]; then
    fail "recordings: ${wavs[*]:-none}"
elif command -v soxi >/dev/null; then
    [ "$(soxi -r "${wavs[0]}")/$(soxi -c "${wavs[0]}")/$(soxi -b "${wavs[0]}")" = 22050/1/16 ] ||
        fail "recording format: $(soxi "${wavs[0]}")"
fi
# The opener: 10 of the 11 requests, each with the output folder; none of folder()'s after them.
opened=$(wc -l <"$work/opened" 2>/dev/null || echo 0)
[ "$opened" = 10 ] || fail "opener started $opened times, expected 10"
folder=$(dirname "${outputs[0]:-/none/x}")
[ "$(sort -u "$work/opened" 2>/dev/null)" = "$folder/" ] || [ "$(sort -u "$work/opened" 2>/dev/null)" = "$folder" ] ||
    fail "opener arguments: $(sort -u "$work/opened" 2>/dev/null) (folder $folder)"
if [ "$failed" = 1 ] || [ "${SHOW:-0}" = 1 ]; then
    echo "---- player output"; cat "$work/out"
fi
exit $failed
