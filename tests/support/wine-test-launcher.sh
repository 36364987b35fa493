#!/bin/bash
# CTest's launcher for the Windows test programs: runs one under Wine on the
# platform TESSOLV_PLATFORM names (see cmake/wine-run.sh), both to list its
# cases and to run one.
#
# Wine now and then fails to start a process at all: it exits with status 1
# before the program's first instruction, and prints nothing. Every test
# program prints GoogleTest's "Running main()" line on its standard output
# before anything else, so status 1 with nothing on it can only be such a
# start-up, never a test's own failure; that case alone is started again, at
# most twice, and said so.
# Everything else (a failed assertion, a crash, a timeout) stands as it is.
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
attempts=3
for attempt in $(seq 1 $attempts); do
    # The output goes on as it comes (a timed-out case still shows it), and
    # into a file to tell whether the program printed anything.
    "$here/cmake/wine-run.sh" "$@" | tee "$out"
    code=${PIPESTATUS[0]}
    if [ "$code" -ne 1 ] || [ -s "$out" ] || [ "$attempt" -eq $attempts ]; then
        exit $code
    fi
    echo "wine-test-launcher: Wine exited with status 1 before $(basename "$1") started" \
         "(attempt $attempt of $attempts); starting it again" >&2
done
