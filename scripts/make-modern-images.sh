#!/usr/bin/env bash
# Remakes the images of tests/fixtures/modern (they are committed; run this only to change them).
# Needs ImageMagick's convert, cwebp and avifenc (Debian: imagemagick webp libavif-bin, which
# the set-up does not install, since only this script uses them). SVG files are written by hand
# and live beside the images.
set -euo pipefail
cd "$(dirname "$0")/../tests/fixtures/modern"
mkdir -p img sub
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A flat square with a darker frame, in a colour of its own, so that a screenshot tells every
# image from the others.
# The type follows the file's name; options given after the colour go to the writing.
square() { # FILE SIZE COLOUR [OPTION...]
    convert -size "$2x$2" "xc:$3" -fill none -stroke '#0006' -strokewidth 4 \
        -draw "rectangle 2,2 $(($2 - 3)),$(($2 - 3))" -strip "${@:4}" "$1"
}
png() { square "$@"; }
gif() { square "$@"; }
jpeg() { square "$@" -quality 90; }
# cwebp and avifenc start from a PNG
webp() { square "$tmp/w.png" "$2" "$3"; cwebp -quiet -lossless "$tmp/w.png" -o "$1"; }
avif() {
    square "$tmp/a.png" "$2" "$3"
    avifenc --min 10 --max 20 --speed 8 "$tmp/a.png" "$1" >/dev/null
}

# images named by style attributes, <style> blocks and the sheets they import
png img/attr.png 40 '#d33'
webp img/attr.webp 40 '#36c'
jpeg img/attr.jpeg 40 '#e80'
avif img/attr.avif 40 '#939'
png img/block.png 40 '#3a6'
png img/import-a.png 40 '#c69'
webp img/import-c.webp 40 '#69c'
png img/bullet.png 12 '#c00'
png img/border.png 30 '#06a'
png img/multi-1.png 40 '#b50'
jpeg img/multi-2.jpeg 40 '#5b0'
png img/set-1x.png 40 '#088'
png img/set-2x.png 80 '#088'
# a cursor: an icon file whose type field says cursor (2), hot spot at 0,0
convert -size 32x32 xc:'#222' -strip ico:img/pointer.cur
printf '\002\000' | dd of=img/pointer.cur bs=1 seek=2 conv=notrunc status=none
# hot spot x and y where an icon keeps its planes and bit count
printf '\000\000\000\000' | dd of=img/pointer.cur bs=1 seek=10 conv=notrunc status=none

# <img> of present-day types (the .svg is hand-written)
webp img/photo.webp 48 '#2a8'
jpeg img/photo.jpeg 48 '#a52'
avif img/photo.avif 48 '#55c'

# <picture>: the WebP source and the PNG fallback show the same picture
webp img/pic.webp 60 '#c90'
webp img/pic-2x.webp 120 '#c90'
png img/pic.png 60 '#c90'

# media posters, object, embed, input type=image, svg <image>
jpeg img/poster.jpeg 80 '#345'
png img/poster2.png 80 '#543'
png img/object.png 40 '#a3a'
gif img/embed.gif 40 '#3aa'
png img/button.png 40 '#e33'
png img/svg-image.png 40 '#07e'
jpeg img/svg-xlink.jpeg 40 '#e70'

# <base href="sub/">
png sub/base.png 40 '#6a2'
png sub/base-bg.png 40 '#26a'

# lazy loading: a transparent placeholder and the images that the script swaps in
convert -size 1x1 xc:none -strip img/placeholder.gif
png img/lazy-src.png 40 '#f60'
png img/lazy-srcset.png 40 '#06f'
png img/lazy-lazysrc.png 40 '#0a0'
png img/lazy-original.png 40 '#a0a'
webp img/lazy-source.webp 40 '#aa0'

# icons
convert -size 16x16 xc:'#c33' -strip "$tmp/fav.png"
convert "$tmp/fav.png" favicon.ico # in one step the icon comes out in another form
png img/touch-icon.png 60 '#333'

# the data: URL image of data-url.html, written into the page by hand
gif "$tmp/data.gif" 40 '#f0c'
echo "data:image/gif;base64,$(base64 -w0 "$tmp/data.gif")"
