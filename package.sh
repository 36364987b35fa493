#!/bin/bash
usage="Usage: package.sh

Builds Tessolv and its release for Windows users into build/package (see
docs/release.md): tessolv-VERSION-win64.zip, which unpacks into one folder
holding tessolv.exe, its four shader objects, README.txt and LICENSE.txt;
the program's debug information apart, in tessolv-VERSION-win64-debug.zip;
and SHA256SUMS. Every build of one commit gives the same bytes: their times
are the commit's. A tree with uncommitted changes is released with a
warning naming them.

Environment:
  SOURCE_DATE_EPOCH  the release's time in seconds since 1970, in place of
                     the commit's (needed where the sources have no history)"
# shellcheck source=tools/setup/command.sh
source "$(dirname "$(readlink -f "$0")")/tools/setup/command.sh" || exit 1
tessolv_no_arguments "$usage" "$@"
tessolv_install_packages

release=$TESSOLV_ROOT/packaging/release.py
epoch=$(python3 "$release" --source-date "$TESSOLV_ROOT") ||
    tessolv_stop "the release's time is not known; the lines above say what to set"
tessolv_build tessolv
SOURCE_DATE_EPOCH=$epoch tessolv_with_build_lock python3 "$release" "$TESSOLV_BUILD" ||
    tessolv_stop "the release could not be made; the lines above say why"
