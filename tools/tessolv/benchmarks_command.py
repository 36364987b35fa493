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

from . import building, packages, places
from .keeper import work_folder
from .processes import output, run
from .stops import Stop

ENVIRONMENT = None
BENCHMARKS = places.BUILD / "host" / "benchmarks"
BUILDS = {"intrinsics": BENCHMARKS / "camera_benchmark_glm_intrinsics",
          "default": BENCHMARKS / "camera_benchmark_glm_default"}
# Each benchmark of ours by the name of glm's that it is measured against.
GLM_NAMES = {"MultiplyMatrices": "glm::operator*", "BuildLookToMatrix": "glm::lookAtRH",
             "CameraMatrix": "glm::CameraMatrix", "CameraMatrixChained": "glm::CameraMatrixChained"}
# What the table holds, a row each: the way an operation is measured, the
# operation, how the executable runs it, the benchmark of ours, and the
# function measured on each side.
ROWS = [
    ("per call", "MultiplyMatrices", "--calls", "MultiplyMatrices", "OursMultiply", "GlmMultiply"),
    ("per call", "BuildLookToMatrix", "--calls", "BuildLookToMatrix", "OursLookTo", "GlmLookAt"),
    ("per call", "CameraMatrix", "--calls", "CameraMatrix", "OursCamera", "GlmCamera"),
    ("inlined", "MultiplyMatrices", "--inlined", "MultiplyMatrices", "OursMultiplyLoop", "GlmMultiplyLoop"),
    ("inlined", "CameraMatrix", "--inlined", "CameraMatrix", "OursCameraLoop", "GlmCameraLoop"),
    ("chained", "CameraMatrix", "--inlined", "CameraMatrixChained", "OursCameraChain", "GlmCameraChain"),
]
# Instructions per operation, from many of them.
CALLS = 102400


def arguments(parser):
    pass


def medians(binary):
    """Return each benchmark's median time in nanoseconds."""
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
    """Return the instructions of one operation, with only the measured
    function collected (not the loop that feeds the per-call wrapper)."""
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
    packages.install(packages.BENCHMARKS)
    print("Building the benchmarks...", flush=True)
    building.build("host_build", quiet=True)
    print("Timing ours and glm's, twelve times each (about a minute)...", flush=True)
    medians_of = {build: medians(binary) for build, binary in BUILDS.items()}
    print(f"{'':28} {'time per operation':^37}   {'instructions per operation':^32}")
    print(f"{'':9} {'operation':18} {'ours':>8} {'glm intr.':>10} {'glm def.':>9} {'ratio':>6}   "
          f"{'ours':>6} {'glm intr.':>9} {'glm def.':>8} {'ratio':>6}")
    for way, operation, mode, ours_run, ours_function, glm_function in ROWS:
        glm_run = GLM_NAMES[ours_run]
        ours_count = instructions(BUILDS["intrinsics"], mode, ours_run, ours_function)
        glm_intrinsics_count = instructions(BUILDS["intrinsics"], mode, glm_run, glm_function)
        glm_default_count = instructions(BUILDS["default"], mode, glm_run, glm_function)
        # Google Benchmark names a per-call run by the operation alone and a
        # loop by its way and operation.
        key, glm_key = ((operation, GLM_NAMES[operation]) if way == "per call"
                        else (f"{way}/{operation}", f"{way}/{GLM_NAMES[operation]}"))
        glm_intrinsics = medians_of["intrinsics"][glm_key]
        glm_default = medians_of["default"][glm_key]
        # Ours from the same run as the better glm: both executables hold the
        # same code of ours.
        ours = medians_of["intrinsics" if glm_intrinsics < glm_default else "default"][key]
        print(f"{way:9} {operation:18} {ours:6.2f}ns {glm_intrinsics:8.2f}ns {glm_default:7.2f}ns "
              f"{ours / min(glm_intrinsics, glm_default):6.2f}   {ours_count:6.1f} {glm_intrinsics_count:9.1f} "
              f"{glm_default_count:8.1f} {ours_count / min(glm_intrinsics_count, glm_default_count):6.2f}",
              flush=True)
