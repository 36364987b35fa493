"""Times the camera math against glm's two builds (intrinsics, default) and
counts its instructions with callgrind, and prints one table of both (see
docs/performance.md). Builds what it needs first.

Each operation is measured per call (an out-of-line call each) and inlined
in a loop, as the program uses it; the camera matrix also chained, each one
waiting for the one before. Every ratio is against the better of the two glm
builds, and is taken within one run of one executable, where ours and glm's
repetitions are interleaved, so that the machine's drift between runs does
not enter it."""
import json
import os
import subprocess

import building
import packages
import places
from processes import Stop, output, run, work_folder

ENVIRONMENT = None
BENCHMARKS = places.BUILD / "host" / "benchmarks"
BUILDS = {"intrinsics": BENCHMARKS / "camera_benchmark_glm_intrinsics",
          "default": BENCHMARKS / "camera_benchmark_glm_default"}
GLM_NAMES = {"MultiplyMatrices": "glm::operator*", "BuildLookToMatrix": "glm::lookAtRH",
             "CameraMatrix": "glm::CameraMatrix"}
# Way, operation, how the executable runs it, its name on each side for the
# executable, and the function measured on each side.
COUNTED = [
    ("percall", "MultiplyMatrices", "--calls", "MultiplyMatrices", "glm::operator*", "OursMultiply", "GlmMultiply"),
    ("percall", "BuildLookToMatrix", "--calls", "BuildLookToMatrix", "glm::lookAtRH", "OursLookTo", "GlmLookAt"),
    ("percall", "CameraMatrix", "--calls", "CameraMatrix", "glm::CameraMatrix", "OursCamera", "GlmCamera"),
    ("inlined", "MultiplyMatrices", "--inlined", "MultiplyMatrices", "glm::operator*", "OursMultiplyLoop",
     "GlmMultiplyLoop"),
    ("inlined", "CameraMatrix", "--inlined", "CameraMatrix", "glm::CameraMatrix", "OursCameraLoop", "GlmCameraLoop"),
    ("chained", "CameraMatrix", "--inlined", "CameraMatrixChained", "glm::CameraMatrixChained", "OursCameraChain",
     "GlmCameraChain"),
]
# Instructions per operation, from many of them.
CALLS = 102400


def arguments(parser):
    pass


def medians(binary):
    """Each benchmark's median time in nanoseconds."""
    out, code = output([binary, "--benchmark_repetitions=12", "--benchmark_enable_random_interleaving=true",
                        "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.1",
                        "--benchmark_format=json"])
    if code != 0:
        raise Stop(f"the benchmark {binary.name} failed")
    times = {}
    for result in json.loads(out)["benchmarks"]:
        if result.get("aggregate_name") == "median":
            # A name with a slash is a pass over all inputs per iteration.
            name = result["run_name"]
            times[name] = 1e9 / result["items_per_second"] if "/" in name else result["cpu_time"]
    return times


def instructions(binary, mode, operation, function):
    """The instructions of one operation, with only the measured function
    collected (not the loop that feeds the per-call wrapper)."""
    counts = os.path.join(work_folder(), "callgrind.out")
    code = run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={counts}", "--collect-atstart=no",
                f"--toggle-collect={function}", binary, mode, operation, CALLS],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if code == 0:
        with open(counts) as f:
            for line in f:
                if line.startswith(("summary:", "totals:")):
                    return int(line.split()[1]) / CALLS
    raise Stop(f"callgrind could not count the instructions of {operation} in {binary.name}")


def main(args):
    packages.install()
    building.build("host_build", output=subprocess.DEVNULL)
    time = {build: medians(binary) for build, binary in BUILDS.items()}
    print(f"{'':9} {'operation':18} {'ours':>8} {'glm intr.':>10} {'glm def.':>9} {'ratio':>6}   "
          f"{'ours':>6} {'glm intr.':>9} {'glm def.':>8} {'ratio':>6}")
    for way, op, mode, ours_name, glm_name, ours_function, glm_function in COUNTED:
        co = instructions(BUILDS["intrinsics"], mode, ours_name, ours_function)
        ci = instructions(BUILDS["intrinsics"], mode, glm_name, glm_function)
        cd = instructions(BUILDS["default"], mode, glm_name, glm_function)
        key = op if way == "percall" else f"{way}/{op}"
        glm_key = GLM_NAMES[op] if way == "percall" else f"{way}/{GLM_NAMES[op]}"
        gi, gd = time["intrinsics"][glm_key], time["default"][glm_key]
        # Ours from the same run as the better glm: both executables hold the
        # same code of ours.
        ours = time["intrinsics" if gi < gd else "default"][key]
        label = "per call" if way == "percall" else way
        print(f"{label:9} {op:18} {ours:6.2f}ns {gi:8.2f}ns {gd:7.2f}ns {ours / min(gi, gd):6.2f}   "
              f"{co:6.1f} {ci:9.1f} {cd:8.1f} {co / min(ci, cd):6.2f}", flush=True)
