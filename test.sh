#!/bin/bash
# Builds everything and runs the whole test suite through CTest, the Windows
# tests under Wine on a private virtual display, on every platform of
# cmake/wine-run.sh side by side. Exits non-zero on a failure.
set -e
cd "$(dirname "$0")"

if [ "$1" = "--on-virtual-display" ]; then
    shift
    source tools/setup/ensure-build.sh >/dev/null
    read -r -a platforms < <("$TESSOLV_RUN" --platforms)
    # Each platform's Wine is started here, on this display, and kept for
    # the whole run: a server left from an earlier run (its desktop on a
    # display that is gone) is ended first; then the server, Wine's own
    # services and its desktop are started from a process with no output
    # and held, so no test starts any of them (a Wine process a test starts
    # inherits, and holds open, that test's output) or meets one that is
    # shutting down.
    for platform in "${platforms[@]}"; do
        TESSOLV_PLATFORM=$platform "$TESSOLV_RUN" --prefix >/dev/null &
    done
    wait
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
        grep -q holding "$held/$platform" || { echo "Wine's desktop for $platform did not start." >&2; exit 1; }
    done
    rm -rf "$held"
    code=0
    ctest --test-dir "$TESSOLV_BUILD" --output-on-failure --parallel "$(nproc)" "$@" || code=$?
    # Wine's processes end before the display does.
    for platform in "${platforms[@]}"; do
        tessolv_wineserver "$platform" -k 2>/dev/null || true
    done
    [ -n "$TESSOLV_DXVK_DIR" ] ||
        echo "The DXVK platforms were left out: TESSOLV_DXVK_DIR names no DXVK (see the README)."
    exit $code
fi

source tools/setup/ensure-build.sh
tessolv_on_virtual_display "$0" --on-virtual-display "$@"
