#!/bin/bash
# Times the camera math against glm and counts its instructions per call
# with callgrind. Builds what it needs first (through the project's set-up).
set -e
cd "$(dirname "$0")/.."
source tools/setup/ensure-build.sh >/dev/null
benchmark=$TESSOLV_BUILD/host/benchmarks/camera_benchmark

"$benchmark" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2

# Instructions inside one call, measured over many calls of the out-of-line
# wrapper, so that loop and input fetching outside it do not count.
calls=100000
count() {
    local op=$1 symbol=$2 out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$symbol" \
        "$benchmark" --calls "$op" "$calls" >/dev/null 2>&1
    awk -v calls="$calls" '/^(summary|totals):/ { printf "%.1f", $2 / calls; exit }' "$out"
    rm -f "$out"
}
echo
echo "Instructions per call (callgrind), ratio to glm:"
for pair in "MultiplyMatrices OursMultiply glm::operator* GlmMultiply" \
            "BuildLookToMatrix OursLookTo glm::lookAtRH GlmLookAt" \
            "CameraMatrix OursCamera glm::CameraMatrix GlmCamera"; do
    set -- $pair
    ours=$(count "$1" "$2")
    theirs=$(count "$3" "$4")
    awk -v n="$1" -v a="$ours" -v b="$theirs" 'BEGIN { printf "  %-18s %6.1f  glm %6.1f  ratio %.2f\n", n, a, b, a / b }'
done
