#!/usr/bin/env python3
"""Each platform's Wine, readied by the suite's first case on it and ended by
its last (CTest's fixtures), so that only the platforms the selected cases
run on are readied.

    platform_fixture.py ready|end

ready: the Wine of the platform TESSOLV_PLATFORM names is readied and its
desktop kept open (see open_desktop in tools/tessolv/servers.py) until the
suite ends. The window tool that keeps it open stays in CTest's process
group, ended with it wherever the run is cut off.

end: the platform's Wine is ended.
"""
import os
import subprocess
import sys

from tessolv import entry, keeper, places, prefixes, servers, wine


def ready(platform):
    # Not a group of its own: the window tool is ended with CTest's.
    prefixes.ready(platform)
    servers.open_desktop(platform, subprocess.Popen)
    print(f"Wine is ready for {platform}: {places.prefix(platform)}")


def fixture(step):
    platform = os.environ.get("TESSOLV_PLATFORM") or wine.DEFAULT
    if step == "ready":
        # The platform's Wine outlives this case, for the cases after it.
        keeper.hand_children_to_caller()
        ready(platform)
    else:
        servers.end_server(platform)


def main():
    return entry.run("platform_fixture.py", fixture, sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
