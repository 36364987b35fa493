"""Makes the README's pictures from the real program, on a private virtual
display, into docs/ or the folder given:
  tessolv.png        the window's client area, as the program shows it
  edge-msaa.png      a piece of the triangle's left edge, 8x, nearest-neighbour
  edge-1-sample.png  the same piece drawn with one sample per pixel (the
                     program's own triangle pass into a 1-sample target)"""
import os
from pathlib import Path

from . import building, display, packages, places, window, wine
from .keeper import work_folder
from .processes import run
from .stops import Stop

ENVIRONMENT = """Environment:
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"""
# ImageMagick writes the time into a PNG file unless told not to; without
# it, the same pixels make the same bytes.
PNG = ["-define", "png:exclude-chunk=date,time"]


def arguments(parser):
    parser.add_argument("folder", nargs="?", default=places.ROOT / "docs", help="where the pictures go (default docs/)")


def main(args):
    packages.install(packages.RUN)
    building.build("tessolv", "windowctl", "exit_code_parent", "single_sample", quiet=True)
    work, docs = work_folder(), Path(os.path.abspath(args.folder))
    try:
        docs.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise Stop(f"cannot make the folder {docs}: {error.strerror}")
    client, single = os.path.join(work, "client.png"), os.path.join(work, "single.ppm")
    print("Running the program and its one-sample triangle pass on a private virtual display...", flush=True)
    with display.virtual(), window.in_run_prefix():
        with window.launched() as program:
            window.wait_for_window(program)
            window.screenshot(client)
            code, told = window.close(program)
        if code != 0:
            raise Stop(f"the program ended with exit code {told}, not 0; no pictures are made")
        argv, env = wine.command("run", places.BUILD / "tools" / "single_sample.exe", single)
        if run(argv, 120, env=env, cwd=window.PROGRAM_FOLDER) != 0:
            raise Stop("the one-sample triangle pass could not be drawn")
    # Texels 36 to 67 across and 72 to 103 down of the 256 x 256 image: a
    # piece of the left edge, which runs from the top-left corner to the
    # bottom tip. On screen the image starts at pixel (192, 112).
    for source, crop, picture in ((client, [], "tessolv.png"),
                                  (client, ["-crop", "32x32+228+184", "+repage", "-scale", "800%"], "edge-msaa.png"),
                                  (single, ["-crop", "32x32+36+72", "+repage", "-scale", "800%"], "edge-1-sample.png")):
        if run(["convert", source, *crop, *PNG, docs / picture]) != 0:
            raise Stop(f"ImageMagick could not write {docs / picture}")
    print(f"Pictures in {docs}: tessolv.png edge-msaa.png edge-1-sample.png")
