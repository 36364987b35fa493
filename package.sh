#!/bin/bash
# Builds Tessolv and its release for Windows users into build/package (see
# packaging/release.py): tessolv-VERSION-win64.zip, which unpacks into one
# folder holding tessolv.exe, its four shader objects, README.txt and
# LICENSE.txt; the program's debug information apart, in
# tessolv-VERSION-win64-debug.zip; and SHA256SUMS. Every build of one commit
# gives the same bytes: their times are the commit's (SOURCE_DATE_EPOCH).
set -e
cd "$(dirname "$0")"
source tools/setup/ensure-build.sh
tessolv_build tessolv
tessolv_with_build_lock python3 packaging/release.py "$TESSOLV_BUILD" ||
    tessolv_stop "the release could not be made; the lines above say why"
