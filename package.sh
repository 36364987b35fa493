#!/bin/bash
# Builds Tessolv and its release archive for Windows users:
# build/package/tessolv-VERSION-win64.zip, which unpacks into one folder
# holding tessolv.exe, its four shader objects, the README and the licence.
set -e
cd "$(dirname "$0")"
source tools/setup/ensure-build.sh
tessolv_build tessolv
cd "$TESSOLV_BUILD"
cpack --config CPackConfig.cmake
