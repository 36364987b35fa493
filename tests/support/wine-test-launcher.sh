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
#
# On DXVK its log is part of the evidence: a case passes only if the log
# names DXVK (a process on Wine's own Direct3D writes no such line) and
# holds no warning or error but those of dxvk-log-allowed.txt.
#
# Listing a program's cases (CTest's case discovery) has a guard of its own:
# see list_cases.
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp)
log=$(mktemp)
list=$(mktemp --suffix=.json)
trap 'rm -f "$out" "$log" "$list"' EXIT

# Under load a Wine process now and then does not exit after it has listed
# its cases: it has written them all and hangs in Wine's process exit, until
# CTest's discovery time limit fails the whole run. GoogleTest, asked for a
# JSON list as well, writes that file after it has flushed the list on its
# standard output, and closes it with a "}" line of its own (a Windows line,
# ended by CR LF); a listing that
# has done so and still runs a few seconds later is ended, said so, and its
# list used. The output goes to a file, never to a pipe that a Wine process
# left running could hold open.
list_cases() {
    local json_path
    # shellcheck disable=SC1003 # tr reads the two characters as one backslash
    json_path="Z:$(echo "$list" | tr / '\\')"
    : >"$list"
    "$here/cmake/wine-run.sh" "$@" "--gtest_output=json:$json_path" </dev/null >"$out" 2>"$log" &
    local listing=$! listed=0
    while kill -0 "$listing" 2>/dev/null; do
        if [ "$(tail -n 1 "$list" | tr -d '\r')" = "}" ]; then
            listed=$((listed + 1))
            if [ $listed -ge 50 ]; then
                kill -KILL "$listing" 2>/dev/null
                echo "wine-test-launcher: $(basename "$1") listed its cases and did not exit within 5 s;" \
                     "ended it and used its list" >&2
                break
            fi
        fi
        sleep 0.1
    done
    local code=0
    wait "$listing" || code=$?
    [ $listed -lt 50 ] || code=0
    return $code
}

listing=
case " $* " in *" --gtest_list_tests "*) listing=1 ;; esac

attempts=3
for attempt in $(seq 1 $attempts); do
    # A case's output goes on as it comes (a timed-out case still shows it),
    # and into a file to tell whether the program printed anything.
    if [ -n "$listing" ]; then
        code=0
        list_cases "$@" || code=$?
    else
        case $TESSOLV_PLATFORM in
            dxvk-*)
                "$here/cmake/wine-run.sh" "$@" 2>"$log" | tee "$out"
                code=${PIPESTATUS[0]}
                ;;
            *)
                "$here/cmake/wine-run.sh" "$@" | tee "$out"
                code=${PIPESTATUS[0]}
                ;;
        esac
    fi
    if [ "$code" -ne 1 ] || [ -s "$out" ] || [ "$attempt" -eq $attempts ]; then
        break
    fi
    echo "wine-test-launcher: Wine exited with status 1 before $(basename "$1") started" \
         "(attempt $attempt of $attempts); starting it again" >&2
done

if [ -n "$listing" ]; then
    cat "$out"
    # DXVK's information lines are many and say nothing wrong.
    grep -v '^info:' "$log" >&2
    exit "$code"
fi

case $TESSOLV_PLATFORM in
    dxvk-*)
        # DXVK's information lines are many and say nothing wrong; the rest
        # (its warnings and errors, Wine's own messages) is shown, and all
        # of it when the program failed.
        if [ "$code" -eq 0 ]; then
            grep -v '^info:' "$log" >&2
        else
            cat "$log" >&2
        fi
        if ! grep -q '^info:  DXVK: v' "$log"; then
            echo "wine-test-launcher: DXVK's log does not name DXVK: not run on DXVK" >&2
            code=1
        fi
        filter=
        for argument in "$@"; do
            case $argument in --gtest_filter=*) filter=${argument#--gtest_filter=} ;; esac
        done
        allowed=$(awk -v name="$filter" '
            /^#/ || /^$/ { next }
            /^\[cases: / { scope = "^(" substr($0, 9, length($0) - 9) ")$"; next }
            name ~ scope { print }' "$here/tests/support/dxvk-log-allowed.txt")
        unexpected=$(grep -E '^(warn|err):' "$log" | grep -vxE -f <(echo "$allowed"))
        if [ -n "$unexpected" ]; then
            echo "wine-test-launcher: DXVK warned of or refused calls:" >&2
            echo "$unexpected" >&2
            code=1
        fi
        ;;
esac
exit "$code"
