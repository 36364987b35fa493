#!/bin/bash
# Times the camera math against glm's two builds (intrinsics, default) and
# counts instructions with callgrind, each operation measured per call (an
# out-of-line call each) and inlined in a loop, as the program uses it.
# Every ratio is against the better of the two glm builds.
# Builds what it needs first (through the project's set-up).
set -e
cd "$(dirname "$0")/.."
source tools/setup/ensure-build.sh >/dev/null
intrinsics=$TESSOLV_BUILD/host/benchmarks/camera_benchmark_glm_intrinsics
default=$TESSOLV_BUILD/host/benchmarks/camera_benchmark_glm_default
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for build in intrinsics default; do
    binary=${!build}
    "$binary" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 \
        --benchmark_format=json >"$work/$build.json"
done

# Instructions per operation, from many of them, with only the measured
# function collected (not the loop that feeds the per-call wrapper).
calls=102400
count() {
    local binary=$1 mode=$2 op=$3 symbol=$4 out=$work/callgrind.out
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$symbol" \
        "$binary" "$mode" "$op" "$calls" >/dev/null 2>&1
    awk -v calls="$calls" '/^(summary|totals):/ { printf "%.1f", $2 / calls; exit }' "$out"
}
{
    for row in "MultiplyMatrices glm::operator* OursMultiply GlmMultiply OursMultiplyLoop GlmMultiplyLoop" \
               "BuildLookToMatrix glm::lookAtRH OursLookTo GlmLookAt - -" \
               "CameraMatrix glm::CameraMatrix OursCamera GlmCamera OursCameraLoop GlmCameraLoop"; do
        set -- $row
        echo "percall $1 ours $(count "$intrinsics" --calls "$1" "$3")"
        echo "percall $1 intrinsics $(count "$intrinsics" --calls "$2" "$4")"
        echo "percall $1 default $(count "$default" --calls "$2" "$4")"
        if [ "$5" != - ]; then
            echo "inlined $1 ours $(count "$intrinsics" --inlined "$1" "$5")"
            echo "inlined $1 intrinsics $(count "$intrinsics" --inlined "$2" "$6")"
            echo "inlined $1 default $(count "$default" --inlined "$2" "$6")"
        fi
    done
} >"$work/instructions.txt"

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
        if name.startswith("inlined/"):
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
for way in ("percall", "inlined"):
    for op in ("MultiplyMatrices", "BuildLookToMatrix", "CameraMatrix"):
        key = op if way == "percall" else f"inlined/{op}"
        glm_key = glm_name[op] if way == "percall" else f"inlined/{glm_name[op]}"
        if key not in time["intrinsics"]:
            continue
        ours = time["intrinsics"][key]
        gi, gd = time["intrinsics"][glm_key], time["default"][glm_key]
        ci, cd = count[(way, op, "intrinsics")], count[(way, op, "default")]
        co = count[(way, op, "ours")]
        label = "per call" if way == "percall" else "inlined"
        print(f"{label:9} {op:18} {ours:6.2f}ns {gi:8.2f}ns {gd:7.2f}ns {ours / min(gi, gd):6.2f}   "
              f"{co:6.1f} {ci:9.1f} {cd:8.1f} {co / min(ci, cd):6.2f}")
PY
