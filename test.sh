#!/bin/bash
# Builds everything and runs the whole test suite through CTest, the Windows
# tests under Wine on a private virtual display, on every platform of
# cmake/wine-run.sh side by side. Exits non-zero on a failure, and says so
# in its last line.
set -e
cd "$(dirname "$0")"
source tools/setup/ensure-build.sh

if [ "$1" = "--on-virtual-display" ]; then
    shift
    read -r -a platforms < <("$TESSOLV_RUN" --platforms)
    # Each platform's prefix is made if need be, all at once.
    makers=()
    for platform in "${platforms[@]}"; do
        TESSOLV_PLATFORM=$platform "$TESSOLV_RUN" --prefix >/dev/null &
        makers+=($!)
    done
    unmade=()
    for i in "${!platforms[@]}"; do
        wait "${makers[$i]}" || unmade+=("${platforms[$i]}")
    done
    [ ${#unmade[@]} -eq 0 ] ||
        tessolv_stop "the Wine prefixes of ${unmade[*]} cannot be made; the lines above say why"

    # Each platform's Wine is started here, on this display, and kept for
    # the whole run: a server left from an earlier run (its desktop on a
    # display that is gone) is ended first; then the server, Wine's own
    # services and its desktop are started from a process with no output
    # and held, so no test starts any of them (a Wine process a test starts
    # inherits, and holds open, that test's output) or meets one that is
    # shutting down. Wine's processes end before the display does, however
    # the run ends.
    end_wine() {
        for platform in "${platforms[@]}"; do
            tessolv_wineserver "$platform" -k 2>/dev/null || true
        done
    }
    trap end_wine EXIT
    held=$(mktemp -d)
    for platform in "${platforms[@]}"; do
        tessolv_wineserver "$platform" -k 2>/dev/null || true
        tessolv_wineserver "$platform" -p </dev/null >/dev/null 2>&1
        TESSOLV_PLATFORM=$platform tessolv_windowctl hold </dev/null >"$held/$platform" 2>/dev/null &
    done
    for platform in "${platforms[@]}"; do
        for _ in $(seq 600); do
            grep -q holding "$held/$platform" && break
            sleep 0.1
        done
        grep -q holding "$held/$platform" || tessolv_stop "Wine's desktop for $platform did not start within 60 s"
    done
    rm -rf "$held"
    code=0
    ctest --test-dir "$TESSOLV_BUILD" --output-on-failure --parallel "$(nproc)" "$@" || code=$?
    [ -n "$TESSOLV_DXVK_DIR" ] ||
        echo "The DXVK platforms were left out: TESSOLV_DXVK_DIR names no DXVK (see the README)."
    [ $code -eq 0 ] || tessolv_stop "the suite failed (CTest's exit code $code): the cases above failed"
    exit 0
fi

tessolv_build
tessolv_on_virtual_display "$0" --on-virtual-display "$@" || exit
