"""The commands a user runs: run.sh, test.sh, package.sh, the scripts of
tools/commands/ and benchmarks/, and the Wine runner. Each of those is a few
lines of shell that make sure Python 3 is there and start this program with
the command's name, so a signal reaches it directly.

    python3 -m tessolv COMMAND [ARGUMENTS...]   (tools/ on the module path)
"""
import argparse
import sys

from . import (benchmarks_command, entry, fps_command, package_command, pictures_command, run_command,
               runner_command, test_command)

COMMANDS = {
    "run.sh": run_command,
    "test.sh": test_command,
    "package.sh": package_command,
    "make-pictures.sh": pictures_command,
    "measure-fps.sh": fps_command,
    "benchmarks/run.sh": benchmarks_command,
    "wine-run.sh": runner_command,
}


class Usage(argparse.RawDescriptionHelpFormatter):
    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage: ")


def main():
    name = sys.argv[1]
    command = COMMANDS[name]
    parser = argparse.ArgumentParser(prog=name, description=command.__doc__, epilog=command.ENVIRONMENT,
                                     formatter_class=Usage, allow_abbrev=False)
    command.arguments(parser)
    return entry.run(name, command.main, parser.parse_args(sys.argv[2:]))
