#!/bin/bash
usage="Usage: tools/commands/make-pictures.sh

Makes the README's pictures from the real program, on a private virtual
display, into docs/:
  tessolv.png        the window's client area, as the program shows it
  edge-msaa.png      one slanted edge of the square, 8x, nearest-neighbour
  edge-1-sample.png  the same edge drawn with one sample per pixel (the
                     program's own triangle pass into a 1-sample target)

Environment:
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"
# shellcheck source=../setup/command.sh
source "$(dirname "$(readlink -f "$0")")/../setup/command.sh" || exit 1
tessolv_no_arguments "$usage" "$@"
tessolv_install_packages
tessolv_build tessolv windowctl single_sample >/dev/null
tessolv_virtual_display
tessolv_take_run_prefix
work=$tessolv_tmp
docs=$TESSOLV_ROOT/docs

tessolv_start
tessolv_run sleep 2
tessolv_screenshot "$work/client.png"
tessolv_close
(cd "$TESSOLV_BUILD/bin" && tessolv_run "$TESSOLV_RUN" ../tools/single_sample.exe "$work/single.ppm") ||
    tessolv_stop "the one-sample triangle pass could not be drawn"

# ImageMagick writes the time into a PNG file unless told not to; without
# it, the same pixels make the same bytes.
# shellcheck disable=SC2054 # the comma belongs to ImageMagick's list of chunks
png=(-define png:exclude-chunk=date,time)
# Texels 36 to 67 across and 72 to 103 down of the 256 x 256 image: a piece
# of the left edge, which runs from the top-left corner to the bottom tip.
# On screen the image starts at pixel (192, 112).
convert "$work/client.png" "${png[@]}" "$docs/tessolv.png" ||
    tessolv_stop "ImageMagick could not write $docs/tessolv.png"
convert "$work/client.png" -crop 32x32+228+184 +repage -scale 800% "${png[@]}" "$docs/edge-msaa.png" ||
    tessolv_stop "ImageMagick could not write $docs/edge-msaa.png"
convert "$work/single.ppm" -crop 32x32+36+72 +repage -scale 800% "${png[@]}" "$docs/edge-1-sample.png" ||
    tessolv_stop "ImageMagick could not write $docs/edge-1-sample.png"
echo "Pictures in docs/: tessolv.png edge-msaa.png edge-1-sample.png"
