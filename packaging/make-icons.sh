#!/bin/sh
# Draws the app icon (an indigo rounded square with a white "L") at the
# bundle's sizes with ImageMagick.
set -eu
cd "$(dirname "$0")/icons"
for s in 32 128 256; do
  r=$((s * 22 / 100)); m=$((s / 16)); sw=$((s * 13 / 100))
  x0=$((s * 36 / 100)); y0=$((s * 24 / 100)); y1=$((s * 74 / 100)); x1=$((s * 68 / 100))
  convert -size "${s}x${s}" xc:none \
    -fill '#4f46e5' -draw "roundrectangle $m,$m $((s - m - 1)),$((s - m - 1)) $r,$r" \
    -fill white -draw "rectangle $x0,$y0 $((x0 + sw)),$y1" -draw "rectangle $x0,$((y1 - sw)) $x1,$y1" \
    -strip "PNG32:${s}x${s}.png"
done
