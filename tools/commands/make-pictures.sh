#!/bin/bash
# Makes the README's pictures from the real program, into docs/:
#   tessolv.png        the window's client area, as the program shows it
#   edge-msaa.png      one slanted edge of the square, 8x, nearest-neighbour
#   edge-1-sample.png  the same edge drawn with one sample per pixel
#                      (the program's own triangle pass into a 1-sample target)
set -e
cd "$(dirname "$0")/../.."
source tools/setup/ensure-build.sh

if [ "$1" != "--on-virtual-display" ]; then
    tessolv_build tessolv windowctl single_sample >/dev/null
    tessolv_on_virtual_display "$0" --on-virtual-display || exit
    exit
fi

tessolv_take_run_prefix
mkdir -p docs
work=$(mktemp -d)
tessolv_start
sleep 2
read -r _ _ _ _ _ _ cx cy cw ch < <(tessolv_windowctl rect Tessolv)
import -display "$DISPLAY" -window root -crop "${cw}x${ch}+${cx}+${cy}" +repage "$work/client.png"
tessolv_close

(cd "$TESSOLV_BUILD/bin" && "$TESSOLV_RUN" ../tools/single_sample.exe "$work/single.ppm")
tessolv_wineserver run -k 2>/dev/null || true

# ImageMagick writes the time into a PNG file unless told not to; without
# it, the same pixels make the same bytes.
png=(-define png:exclude-chunk=date,time)
convert "$work/client.png" "${png[@]}" docs/tessolv.png
# Texels 36 to 67 across and 72 to 103 down of the 256 x 256 image: a piece
# of the left edge, which runs from the top-left corner to the bottom tip.
# On screen the image starts at pixel (192, 112).
convert "$work/client.png" -crop 32x32+228+184 +repage -scale 800% "${png[@]}" docs/edge-msaa.png
convert "$work/single.ppm" -crop 32x32+36+72 +repage -scale 800% "${png[@]}" docs/edge-1-sample.png
rm -rf "$work"
echo "Pictures in docs/: tessolv.png edge-msaa.png edge-1-sample.png"
