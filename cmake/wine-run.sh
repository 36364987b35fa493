#!/bin/sh
# Runs a Windows program under Wine in a private prefix of the build tree (see --help).
# The command is the commands' program, the package tools/tessolv; this
# makes sure Python 3 is there and starts it, so that a signal reaches it
# directly.
root=$(dirname "$(readlink -f "$0")")/..
command -v python3 >/dev/null || "$root/tools/setup/python3.sh" wine-run.sh || exit 1
PYTHONPATH="$root/tools${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONPATH
exec python3 -B -P -m tessolv wine-run.sh "$@"
