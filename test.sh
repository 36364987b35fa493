#!/bin/bash
usage="Usage: test.sh [CTEST ARGUMENTS...]

Builds everything and runs the test suite through CTest, the Windows tests
under Wine on every platform of cmake/wine-run.sh, on a private virtual
display. Every argument but -h and --help goes to ctest, for example
'./test.sh -R Pump' (see 'ctest --help'). Exits non-zero, saying so in its
last line, when a case fails. Two test commands of one clone take turns.

Environment:
  TESSOLV_DXVK_DIR  the x64 folder of DXVK 2.6.2's release archive: the suite
                    runs on the DXVK platforms too (left out when unset)
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"
# shellcheck source=tools/setup/command.sh
source "$(dirname "$(readlink -f "$0")")/tools/setup/command.sh" || exit 1
tessolv_answer_help "$usage" "$@"
tessolv_install_packages

# The suite's Wine servers and their desktops live on this command's
# display, and its cases run what the build made: a second test command
# waits for the first to end.
tessolv_take_lock 8 "$TESSOLV_WINE/suite.lock" "another test command of this clone"
# shellcheck disable=SC2119 # no targets: everything
tessolv_build
tessolv_virtual_display

# Each platform a selected case runs on is made ready, all at once: its
# prefix made if need be, a server left from an earlier run (its desktop on
# a display that is gone) ended, and the server, Wine's own services and
# its desktop started from a process with no output and held for the whole
# run, so that no case starts any of them (a Wine process a case starts
# inherits, and holds open, that case's output) or meets one shutting down.
# After a kill of the whole command the server outlives its last process by
# 10 s at most.
ready_platform() {
    local platform=$1 held=$tessolv_tmp/held-$1
    tessolv_prefix "$platform" >/dev/null || return
    tessolv_wineserver "$platform" -k 2>/dev/null
    tessolv_wineserver "$platform" -p10 </dev/null >/dev/null 2>&1 8>&- || return
    TESSOLV_PLATFORM=$platform "$TESSOLV_RUN" "$TESSOLV_BUILD/tools/windowctl.exe" hold \
        </dev/null >"$held" 2>/dev/null 8>&- &
    for _ in $(seq 600); do
        grep -q holding "$held" && return
        sleep 0.1
    done
    echo "test.sh: Wine's desktop for $platform did not start within 60 s" >&2
    return 1
}
ready_platforms() {
    local platforms=("$@") makers=() unready=() i
    platforms_started+=("${platforms[@]}")
    for i in "${!platforms[@]}"; do
        ready_platform "${platforms[i]}" &
        makers[i]=$!
    done
    for i in "${!platforms[@]}"; do
        wait "${makers[i]}" || unready+=("${platforms[i]}")
    done
    [ ${#unready[@]} -eq 0 ] ||
        tessolv_stop "Wine cannot be made ready for the platforms ${unready[*]}; the lines above say why"
}
# Wine's processes end with the command, before its display does.
platforms_started=()
end_platforms() {
    local platform
    for platform in "${platforms_started[@]}"; do
        tessolv_wineserver "$platform" -k 2>/dev/null
    done
}
tessolv_at_exit end_platforms

# The runner's default platform, the first it names, lists the Windows test
# programs' cases and runs the cases that run once; the others are made
# ready where a selected case's name starts with theirs.
read -r -a known < <("$TESSOLV_RUN" --platforms) || tessolv_stop "the runner names no platforms"
ready_platforms "${known[0]}"
tessolv_run ctest --test-dir "$TESSOLV_BUILD" -N "$@" >"$tessolv_tmp/selected" 8>&- ||
    tessolv_stop "CTest could not list the cases; the lines above say why"
others=()
for platform in "${known[@]:1}"; do
    grep -qE "^ *Test +#[0-9]+: $platform/" "$tessolv_tmp/selected" && others+=("$platform")
done
ready_platforms "${others[@]}"

tessolv_run ctest --test-dir "$TESSOLV_BUILD" --output-on-failure --parallel "$(nproc)" "$@" 8>&-
code=$?
[ -n "$TESSOLV_DXVK_DIR" ] ||
    echo "The DXVK platforms were left out: TESSOLV_DXVK_DIR names no DXVK (see the README)."
[ $code -eq 0 ] || tessolv_stop "the suite failed (CTest's exit code $code): the cases above failed"
