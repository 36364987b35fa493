#!/bin/bash
usage="Usage: benchmarks/run.sh

Times the camera math against glm's two builds (intrinsics, default) and
counts its instructions with callgrind, and prints one table of both (see
docs/performance.md). Builds what it needs first."
# Each operation is measured per call (an out-of-line call each) and inlined
# in a loop, as the program uses it; the camera matrix also chained, each
# one waiting for the one before. Every ratio is against the better of the
# two glm builds, and is taken within one run of one executable, where ours
# and glm's repetitions are interleaved, so that the machine's drift between
# runs does not enter it.
# shellcheck source=../tools/setup/command.sh
source "$(dirname "$(readlink -f "$0")")/../tools/setup/command.sh" || exit 1
tessolv_no_arguments "$usage" "$@"
tessolv_install_packages
tessolv_build host_build >/dev/null
intrinsics=$TESSOLV_BUILD/host/benchmarks/camera_benchmark_glm_intrinsics
default=$TESSOLV_BUILD/host/benchmarks/camera_benchmark_glm_default
work=$tessolv_tmp

for build in intrinsics default; do
    binary=${!build}
    tessolv_run "$binary" --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_min_time=0.1 \
        --benchmark_format=json >"$work/$build.json" || tessolv_stop "the $build benchmark failed"
done

# Instructions per operation, from many of them, with only the measured
# function collected (not the loop that feeds the per-call wrapper).
calls=102400
count() {
    local binary=$1 mode=$2 op=$3 symbol=$4 out=$work/callgrind.out
    tessolv_run valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$symbol" \
        "$binary" "$mode" "$op" "$calls" >/dev/null 2>&1 || return
    awk -v calls="$calls" '/^(summary|totals):/ { printf "%.1f", $2 / calls; exit }' "$out"
}
# Way, operation, its name and glm's for the executable, how it runs, and
# the function measured on each side.
while read -r way op ours glm mode ours_function glm_function; do
    if ! { counted_ours=$(count "$intrinsics" "$mode" "$ours" "$ours_function") &&
        counted_intrinsics=$(count "$intrinsics" "$mode" "$glm" "$glm_function") &&
        counted_default=$(count "$default" "$mode" "$glm" "$glm_function"); }; then
        tessolv_stop "callgrind could not count the instructions of $way $op"
    fi
    echo "$way $op ours $counted_ours"
    echo "$way $op intrinsics $counted_intrinsics"
    echo "$way $op default $counted_default"
done >"$work/instructions.txt" <<'ROWS'
percall MultiplyMatrices MultiplyMatrices glm::operator* --calls OursMultiply GlmMultiply
percall BuildLookToMatrix BuildLookToMatrix glm::lookAtRH --calls OursLookTo GlmLookAt
percall CameraMatrix CameraMatrix glm::CameraMatrix --calls OursCamera GlmCamera
inlined MultiplyMatrices MultiplyMatrices glm::operator* --inlined OursMultiplyLoop GlmMultiplyLoop
inlined CameraMatrix CameraMatrix glm::CameraMatrix --inlined OursCameraLoop GlmCameraLoop
chained CameraMatrix CameraMatrixChained glm::CameraMatrixChained --inlined OursCameraChain GlmCameraChain
ROWS

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
glm_name = {"MultiplyMatrices": "glm::operator*", "BuildLookToMatrix": "glm::lookAtRH",
            "CameraMatrix": "glm::CameraMatrix"}

def medians(path):
    times = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        ns = b["cpu_time"]
        if "/" in name:  # a pass over all inputs per iteration
            ns = 1e9 / b["items_per_second"]
        times[name] = ns
    return times

time = {build: medians(f"{work}/{build}.json") for build in ("intrinsics", "default")}
count = {}
for line in open(f"{work}/instructions.txt"):
    way, op, side, n = line.split()
    count[(way, op, side)] = float(n)

print(f"{'':9} {'operation':18} {'ours':>8} {'glm intr.':>10} {'glm def.':>9} {'ratio':>6}   "
      f"{'ours':>6} {'glm intr.':>9} {'glm def.':>8} {'ratio':>6}")
for way in ("percall", "inlined", "chained"):
    for op in ("MultiplyMatrices", "BuildLookToMatrix", "CameraMatrix"):
        key = op if way == "percall" else f"{way}/{op}"
        glm_key = glm_name[op] if way == "percall" else f"{way}/{glm_name[op]}"
        if (way, op, "ours") not in count:
            continue
        gi, gd = time["intrinsics"][glm_key], time["default"][glm_key]
        # Ours from the same run as the better glm: both executables hold
        # the same code of ours.
        ours = time["intrinsics" if gi < gd else "default"][key]
        ci, cd = count[(way, op, "intrinsics")], count[(way, op, "default")]
        co = count[(way, op, "ours")]
        label = "per call" if way == "percall" else way
        print(f"{label:9} {op:18} {ours:6.2f}ns {gi:8.2f}ns {gd:7.2f}ns {ours / min(gi, gd):6.2f}   "
              f"{co:6.1f} {ci:9.1f} {cd:8.1f} {co / min(ci, cd):6.2f}")
PY
