"""Runs a Windows program under Wine in one of the build tree's private
prefixes, never the user's own, on the platform TESSOLV_PLATFORM names
(gl-11_0 when unset): gl-11_0, gl-10_0, vulkan-11_0, vulkan-10_0, with
TESSOLV_DXVK_DIR dxvk-11_0, dxvk-10_0 and dxvk-9_3, and the commands' own
run and build-time. The prefix is made on first use, and made anew where it
was cut off or made by another recipe; where it cannot be made, the runner
says so, naming it, and exits with 3."""
import argparse
import os
import sys

from . import keeper, locks, prefixes, wine
from .stops import Stop

ENVIRONMENT = """Environment:
  TESSOLV_PLATFORM   the platform (default: gl-11_0)
  TESSOLV_WINE_DIR   the folder of the Wine prefixes (default: build/wine)
  TESSOLV_WINE_BASE  the prefix they are made from (default: build/wine-base
                     for a folder in build/, else its folder's base)
  TESSOLV_DXVK_DIR   the x64 folder of DXVK 2.6.2's release archive, for the
                     DXVK platforms"""


def arguments(parser):
    parser.add_argument("--prefix", action="store_true", help="make the prefix if need be and print its path")
    parser.add_argument("--make-prefix", action="store_true", help="make the prefix if need be, printing nothing")
    parser.add_argument("--platforms", action="store_true", help="print the platforms a program may be tested on")
    parser.add_argument("program", nargs="?", help="the Windows program, and its arguments after it")
    parser.add_argument("arguments", nargs="...", help=argparse.SUPPRESS)


def main(args):
    given = [name for name, value in (("--prefix", args.prefix), ("--make-prefix", args.make_prefix),
                                      ("--platforms", args.platforms)) if value]
    if given and args.program:
        raise Stop(f"{given[0]} takes no program (see --help)", 2)
    if args.platforms:
        print(" ".join(wine.test_platforms()))
        return 0
    platform = os.environ.get("TESSOLV_PLATFORM") or wine.DEFAULT
    if args.prefix or args.make_prefix:
        if platform == "run":
            # Made anew, it would end every program running in it.
            with locks.run_prefix_turn():
                prefix = prefixes.ready(platform)
        else:
            prefix = prefixes.ready(platform)
        if args.prefix:
            print(prefix)
        return 0
    if not args.program:
        raise Stop("a program to run, --prefix, --make-prefix or --platforms is needed (see --help)", 2)
    prefixes.ready(platform)
    # Wine takes this process's place: what the making started is ended
    # and the work folder removed first, and Wine is not named as started
    # by this command, whose keeper would end it.
    keeper.finish()
    argv, env = wine.command(platform, args.program, *program_arguments(args.program))
    sys.stdout.flush()
    os.execve(argv[0], argv, env)


def program_arguments(program):
    """Return the program's arguments as given, a "--" among them too: what
    follows the program on the command line, which argparse would drop a first
    "--" of."""
    given = sys.argv[2:]
    first = 1 if given[:1] == ["--"] else 0
    return given[first + 1:]
