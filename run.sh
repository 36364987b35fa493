#!/bin/bash
usage="Usage: run.sh

Builds Tessolv (the program, its shader objects and the window tool, no
tests) and runs it under Wine from build/bin, in a Wine prefix of its own
that no test uses. Two runs of one clone take turns.

With a display (DISPLAY set) the window opens there and the command returns
when it is closed, printing the exit code; Ctrl+C closes the window as its
close box does, and a second Ctrl+C ends the program at once. Without one it
runs on a private virtual display, saves the window's 640 x 480 client area
after a few seconds, closes the window and prints the screenshot's path and
the exit code.

Environment:
  DISPLAY             the X display to open the window on
  TESSOLV_SCREENSHOT  where the screenshot goes (default: build/tessolv.png)
  TESSOLV_WINE_DIR    the folder of the Wine prefixes (default: build/wine)"
# shellcheck source=tools/setup/command.sh
source "$(dirname "$(readlink -f "$0")")/tools/setup/command.sh" || exit 1
tessolv_no_arguments "$usage" "$@"
tessolv_install_packages
screenshot=${TESSOLV_SCREENSHOT:-$TESSOLV_BUILD/tessolv.png}

[ -z "$DISPLAY" ] || tessolv_check_display
# The run command's prefix is made, the first time, while the program
# builds; where that fails, taking the prefix below tries again and says why.
tessolv_prefix run >/dev/null 2>&1 &
prefix_maker=$!
tessolv_build tessolv windowctl
wait $prefix_maker

if [ -z "$DISPLAY" ]; then
    tessolv_virtual_display
    tessolv_take_run_prefix
    tessolv_start
    tessolv_run sleep 3
    tessolv_screenshot "$screenshot"
    tessolv_close
    echo "Screenshot: $screenshot"
    echo "Exit code: $tessolv_exit_code"
    exit "$tessolv_exit_code"
fi

tessolv_take_run_prefix
# Wine's program ignores the terminal's interrupt, so the script answers it:
# the first closes the window, the second ends the program.
interrupts=0
# shellcheck disable=SC2317 # called by the trap below
on_interrupt() {
    interrupts=$((interrupts + 1))
    [ "$interrupts" -eq 1 ] || tessolv_end 130 "ended at once by a second Ctrl+C"
    echo "Closing the window (Ctrl+C again ends the program at once)..."
}
trap on_interrupt INT
tessolv_launch
wait "$tessolv_program"
tessolv_exit_code=$?
# A Ctrl+C ends the wait before the program has ended.
[ $interrupts -eq 0 ] || tessolv_close
echo "Exit code: $tessolv_exit_code"
exit "$tessolv_exit_code"
