#!/usr/bin/env bash
# Remakes the images of tests/fixtures/modern (they are committed; run this only to change them).
# Needs ImageMagick's convert, cwebp and avifenc, and ffmpeg for the video and audio files
# (Debian: imagemagick webp libavif-bin ffmpeg, which the set-up does not install, since only
# this script uses them). SVG files are written by hand and live beside the images.
set -euo pipefail
cd "$(dirname "$0")/../tests/fixtures/modern"
mkdir -p img sub media far/img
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

# an <iframe srcdoc>'s image and background, the landing page of a refresh, a preloaded image
# set, and two images served under one path with different queries (query-red.png answers
# ?id=1 and ?id=3, query-blue.png ?id=2)
png img/srcdoc.png 64 '#2a4'
png img/srcdoc-bg.png 8 '#b44'
png img/refresh.png 64 '#662'
png img/pre-1x.png 64 '#d92'
png img/pre-2x.png 128 '#d92'
png img/query-red.png 64 '#c22'
png img/query-blue.png 64 '#24c'
# the other host's image and background (far/ is served by the second server)
png far/img/far.png 64 '#82a'
png far/img/far-bg.png 8 '#28b'

# video and audio that a browser plays: one second each, small
media() { ffmpeg -hide_banner -loglevel error -y "$@"; }
media -f lavfi -i "color=c=0x2060c0:s=160x90:d=1:r=10" \
    -vf "drawbox=x=20:y=20:w=60:h=50:color=0xe0a020:t=fill" -c:v libvpx -b:v 50k -an media/clip.webm
media -f lavfi -i "color=c=0x30a040:s=160x90:d=1:r=10" \
    -vf "drawbox=x=80:y=20:w=60:h=50:color=0xc02020:t=fill" -c:v libx264 -pix_fmt yuv420p \
    -profile:v baseline -an -movflags +faststart media/clip.mp4
# shown without a poster: its first frame is what the page shows
media -f lavfi -i "color=c=0xd0d0d0:s=200x112:d=1:r=10" \
    -vf "drawbox=x=10:y=10:w=90:h=90:color=0x20a0a0:t=fill,drawbox=x=110:y=30:w=80:h=60:color=0x802080:t=fill" \
    -c:v libvpx -b:v 60k -an media/first-frame.webm
media -f lavfi -i "sine=frequency=440:duration=1" -ac 1 -ar 22050 -c:a libvorbis -q:a 0 media/sound.ogg
media -f lavfi -i "sine=frequency=440:duration=1" -ac 1 -ar 22050 -c:a libmp3lame -b:a 32k media/sound.mp3

# the data: URL image of data-url.html, written into the page by hand
gif "$tmp/data.gif" 40 '#f0c'
echo "data:image/gif;base64,$(base64 -w0 "$tmp/data.gif")"
