#!/bin/sh
# Times and counts the camera math against glm (see --help).
# The command is the commands' program, tools/tessolv; this makes sure
# Python 3 is there and starts it, so that a signal reaches it directly.
root=$(dirname "$(readlink -f "$0")")/..
command -v python3 >/dev/null || "$root/tools/setup/python3.sh" benchmarks/run.sh || exit 1
exec python3 -B "$root/tools/tessolv/main.py" benchmarks/run.sh "$@"
