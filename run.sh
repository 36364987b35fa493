#!/bin/bash
# Builds Tessolv (the program, its shader objects and the window tool, no
# tests) and runs it under Wine from build/bin, in the Wine prefix of the
# run command, which no test uses.
# With a display: opens the window there and returns when it is closed,
# printing the exit code; Ctrl+C closes the window as its close box does,
# and a second Ctrl+C ends the program at once.
# Without one: runs on a private virtual display, saves the window's client
# area as build/tessolv.png after a few seconds of rendering, then closes
# the window with a close request and reports the exit code.
# Runs of one clone take turns (see tessolv_take_run_prefix).
set -e
cd "$(dirname "$0")"
source tools/setup/ensure-build.sh

if [ "$1" = "--on-virtual-display" ]; then
    tessolv_start
    sleep 3
    read -r _ _ _ _ _ _ x y w h < <(tessolv_windowctl rect Tessolv)
    import -display "$DISPLAY" -window root -crop "${w}x${h}+${x}+${y}" +repage "$TESSOLV_BUILD/tessolv.png"
    code=0
    tessolv_close || code=$?
    echo "Screenshot: $TESSOLV_BUILD/tessolv.png"
    echo "Exit code: $code"
    exit $code
fi

if [ -n "$DISPLAY" ] && ! xdpyinfo >/dev/null 2>&1; then
    tessolv_stop "cannot open the display '$DISPLAY' that DISPLAY names"
fi
# The run command's prefix is made, the first time, while the program builds.
TESSOLV_PLATFORM=run "$TESSOLV_RUN" --prefix >/dev/null &
prefix_made=$!
tessolv_build tessolv windowctl
wait $prefix_made || tessolv_stop "the run command's Wine prefix cannot be made; the lines above say why"

tessolv_take_run_prefix

if [ -z "$DISPLAY" ]; then
    tessolv_on_virtual_display "$0" --on-virtual-display || exit
    exit
fi

tessolv_launch
# Wine's program ignores the terminal's interrupt, so the script answers it.
interrupts=0
on_interrupt() {
    interrupts=$((interrupts + 1))
    if [ $interrupts -eq 1 ]; then
        echo "Closing the window (Ctrl+C again ends the program at once)..."
        tessolv_windowctl close Tessolv || true
    else
        kill -KILL $tessolv_program 2>/dev/null || true
        tessolv_wineserver run -k 2>/dev/null || true
        echo "run.sh: ended at once by a second Ctrl+C" >&2
        exit 130
    fi
}
trap on_interrupt INT
# An interrupt ends the wait early, before the program has ended.
while :; do
    before=$interrupts
    if wait $tessolv_program; then code=0; else code=$?; fi
    [ $interrupts -ne $before ] || break
done
echo "Exit code: $code"
exit $code
