#!/bin/bash
usage="Usage: tools/commands/measure-fps.sh [SECONDS]

Reports the real program's frames per second under Wine: runs it from
build/bin on a private virtual display for SECONDS (default 10) with Wine's
fps channel, which counts presents, then closes it.

Environment:
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"
# shellcheck source=../setup/command.sh
source "$(dirname "$(readlink -f "$0")")/../setup/command.sh" || exit 1
tessolv_answer_help "$usage" "$@"
seconds=10
case $1 in
    "") ;;
    *[!0-9]*) tessolv_end 2 "'$1' is not a number of seconds (see --help)" ;;
    *) seconds=$1; shift ;;
esac
tessolv_no_arguments "$usage" "$@"
tessolv_install_packages
tessolv_build tessolv windowctl >/dev/null
tessolv_virtual_display
tessolv_take_run_prefix

log=$tessolv_tmp/fps.log
WINEDEBUG=-all,+fps tessolv_launch 2>"$log"
tessolv_wait_for_window
tessolv_run sleep "$seconds"
tessolv_close

# Wine prints "@ approx N fps, total M fps" about once a second; the total is
# the average since the first present.
awk -v seconds="$seconds" '/trace:fps:wglSwapBuffers/ { sub(/fps/, "", $NF); total = $NF; n++ }
     END { if (n) printf "%.0f frames per second, averaged over %s s of presents\n", total, seconds; else exit 1 }' "$log" ||
    tessolv_stop "Wine reported no presents in $seconds s"
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, Mesa llvmpipe"
