#!/bin/bash
# Builds everything and runs the whole test suite through CTest, the Windows
# tests under Wine on a private virtual display. Exits non-zero on a failure.
set -e
cd "$(dirname "$0")"
source tools/ensure-build.sh

tessolv_on_virtual_display ctest --test-dir "$TESSOLV_BUILD" --output-on-failure --parallel "$(nproc)" "$@"
