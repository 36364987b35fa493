#!/bin/bash
# Reports the real program's frames per second under Wine: runs it from
# build/bin on a private virtual display for a fixed time (default 10 s)
# with Wine's fps channel, which counts presents, then closes it.
#   tools/commands/measure-fps.sh [seconds]
set -e
cd "$(dirname "$0")/../.."
seconds=${1:-10}
source tools/setup/ensure-build.sh

if [ "$2" != "--on-virtual-display" ]; then
    tessolv_build tessolv windowctl >/dev/null
    tessolv_on_virtual_display "$0" "$seconds" --on-virtual-display || exit
    exit
fi

tessolv_take_run_prefix
log=$(mktemp)
WINEDEBUG=-all,+fps tessolv_start 2>"$log"
sleep "$seconds"
tessolv_close

# Wine prints "@ approx N fps, total M fps" about once a second; the total is
# the average since the first present.
awk -v seconds="$seconds" '/trace:fps:wglSwapBuffers/ { sub(/fps/, "", $NF); total = $NF; n++ }
     END { if (n) printf "%.0f frames per second, averaged over %s s of presents\n", total, seconds; else exit 1 }' "$log"
rm -f "$log"
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, Mesa llvmpipe"
