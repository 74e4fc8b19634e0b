#!/usr/bin/env bash
# Draws the program's icon (32 x 32, 24 bits per pixel) with ImageMagick:
# a circuit board chip on a blue ground with a download arrow into it.
set -euo pipefail
out="${1:-$(dirname "$0")/tervak.png}"
convert -size 32x32 xc:'#1f4e8c' \
  -fill '#2d6bb8' -draw 'rectangle 0,0 31,15' \
  -fill '#d9d9d9' \
  -draw 'rectangle 9,15 11,28' -draw 'rectangle 15,15 17,28' -draw 'rectangle 21,15 23,28' \
  -draw 'rectangle 5,19 27,24' \
  -fill '#202020' -draw 'rectangle 7,17 25,26' \
  -fill '#f2c230' -draw 'rectangle 14,2 18,8' -draw 'polygon 10,8 22,8 16,14' \
  -fill '#ffffff' -draw 'rectangle 9,19 10,20' \
  -strip -define png:color-type=2 PNG24:"$out"
