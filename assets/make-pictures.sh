#!/bin/sh
# Redraws the window's pictures with ImageMagick: the start button's glyph (green circular
# arrows, normal and greyed), the file field's browse glyph (an open folder; greyed too for
# Windows, Qt greys it itself) and the 32 x 32, 16-colour program icon (.png and .ico). The Windows window takes the glyphs as .ico files that
# hold every size from 16 x 16 (96 dpi) to 48 x 48 (288 dpi), so that each screen gets its own.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two clockwise arcs of a ring around (32,32), each ending in an arrowhead, on 64 x 64.
convert -size 64x64 xc:none -stroke none -fill '#1a9c1a' \
    -draw "polygon 7.4,27.7 8.5,23.4 10.3,19.5 12.8,15.9 15.9,12.8 19.5,10.3 23.4,8.5 27.7,7.4 \
        32.0,7.0 36.3,7.4 40.6,8.5 44.5,10.3 48.1,12.8 51.2,15.9 55.7,12.1 51.8,29.2 38.9,26.2 \
        43.5,22.4 41.6,20.5 39.5,19.0 37.1,17.9 34.6,17.2 32.0,17.0 29.4,17.2 26.9,17.9 24.5,19.0 \
        22.4,20.5 20.5,22.4 19.0,24.5 17.9,26.9 17.2,29.4" \
    -draw "polygon 56.6,36.3 55.5,40.6 53.7,44.5 51.2,48.1 48.1,51.2 44.5,53.7 40.6,55.5 \
        36.3,56.6 32.0,57.0 27.7,56.6 23.4,55.5 19.5,53.7 15.9,51.2 12.8,48.1 8.3,51.9 12.2,34.8 \
        25.1,37.8 20.5,41.6 22.4,43.5 24.5,45.0 26.9,46.1 29.4,46.8 32.0,47.0 34.6,46.8 37.1,46.1 \
        39.5,45.0 41.6,43.5 43.5,41.6 45.0,39.5 46.1,37.1 46.8,34.6" \
    "PNG32:$tmp/arrows.png"

for size in 16 32; do
    suffix=$([ "$size" = 32 ] && echo @2x || true)
    convert "$tmp/arrows.png" -resize ${size}x${size} "PNG32:start-glyph$suffix.png"
    convert "start-glyph$suffix.png" -colorspace Gray -channel A -evaluate multiply 0.55 +channel \
        "PNG32:start-glyph-disabled$suffix.png"
done

glyph_sizes=16,20,24,28,32,40,48
convert "$tmp/arrows.png" -define icon:auto-resize=$glyph_sizes start-glyph.ico
convert "$tmp/arrows.png" -colorspace Gray -channel A -evaluate multiply 0.55 +channel \
    -define icon:auto-resize=$glyph_sizes start-glyph-disabled.ico

# An open folder, on 64 x 64.
convert -size 64x64 xc:none -stroke '#6b4e00' -strokewidth 3 \
    -fill '#e0b030' -draw "polygon 5,12 24,12 30,19 55,19 55,54 5,54" \
    -fill '#f8d868' -draw "polygon 5,54 14,28 62,28 55,54" \
    "PNG32:$tmp/folder.png"
convert "$tmp/folder.png" -resize 16x16 PNG32:browse-glyph.png
convert "$tmp/folder.png" -resize 32x32 PNG32:browse-glyph@2x.png
convert "$tmp/folder.png" -define icon:auto-resize=$glyph_sizes browse-glyph.ico
convert "$tmp/folder.png" -colorspace Gray -channel A -evaluate multiply 0.55 +channel \
    -define icon:auto-resize=$glyph_sizes browse-glyph-disabled.ico

# Icon: a detector's search coil and shaft beside the green arrows.
convert -size 128x128 xc:none \
    -fill '#f0c020' -stroke '#303030' -strokewidth 6 -draw "ellipse 58,106 40,16 0,360" \
    -fill none -stroke '#303030' -strokewidth 10 -draw "line 66,100 116,20" \
    -stroke '#c02020' -strokewidth 14 -draw "line 104,40 122,12" \
    \( "$tmp/arrows.png" -resize 80x80 \) -geometry +0+0 -composite \
    -resize 32x32 -colors 16 PNG8:lumara-update.png
convert lumara-update.png lumara-update.ico
# No time stamps in the files, so that redrawing gives the same bytes.
for png in *.png; do
    mogrify -define png:exclude-chunks=date,time "$png"
done
