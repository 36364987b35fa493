"""Builds Tessolv and its release for Windows users into build/package (see
docs/release.md): tessolv-VERSION-win64.zip, which unpacks into one folder
holding tessolv.exe, its four shader objects, README.txt and LICENSE.txt;
the program's debug information apart, in tessolv-VERSION-win64-debug.zip;
and SHA256SUMS. Every build of one commit gives the same bytes: their times
are the commit's. A tree with uncommitted changes is released with a
warning naming them."""
import os
import sys

from . import building, packages, places, stops
from .processes import output, run
from .stops import Stop

ENVIRONMENT = """Environment:
  SOURCE_DATE_EPOCH  the release's time in seconds since 1970, in place of
                     the commit's (needed where the sources have no history)"""


def arguments(parser):
    pass


def main(args):
    packages.install(packages.RELEASE)
    release = [sys.executable, "-B", places.RELEASE, "--as", stops.name]
    # Sources that give the release no time are refused before the build.
    epoch, code = output([*release, "--source-date", places.ROOT])
    if code != 0:
        raise Stop("the release's time is not known; the lines above say what to set")
    building.build("tessolv")
    with building.lock():
        if run([*release, places.BUILD], env=dict(os.environ, SOURCE_DATE_EPOCH=epoch.strip())) != 0:
            raise Stop("the release could not be made; the lines above say why")
