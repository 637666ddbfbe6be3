#!/usr/bin/env bash
# Draws the page's background picture: a dusk valley in the page's dark palette (ink, bronze,
# gold), 1280x720, lossy WebP. Procedural and seeded, so it is made the same way every time.
# The result is committed; the page build only reads the committed file. Needs ImageMagick 6.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-page/src/assets/background.webp}
im=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=1280 H=720

# A ridge line as a closed polygon: midpoint displacement from a seed, base height and roughness.
ridge() { # seed, base y, amplitude
  awk -v seed="$1" -v base="$2" -v amp="$3" -v w="$W" -v h="$H" 'BEGIN {
    srand(seed); n = 256; y[0] = base + (rand() - 0.5) * amp; y[n] = base + (rand() - 0.5) * amp
    for (step = n; step > 1; step /= 2) {
      for (i = step / 2; i < n; i += step)
        y[i] = (y[i - step / 2] + y[i + step / 2]) / 2 + (rand() - 0.5) * amp * step / n
    }
    printf "0,%d ", h
    for (i = 0; i <= n; i++) printf "%.1f,%.1f ", i * w / n, y[i]
    printf "%d,%d", w, h
  }'
}

# Sky: warm dusk near the horizon, ink above.
$im -size ${W}x${H} gradient:'#2a1f14'-'#5a3f20' -gamma 0.8 "$work/sky.png"
$im -size ${W}x${H} radial-gradient:'#e3bd6d'-'#0d0b09' -crop ${W}x${H}+0+0 \
  -distort SRT "640,330 1.0 0 640,330" "$work/glow.png"
$im "$work/sky.png" \( "$work/glow.png" -evaluate multiply 0.85 \) -compose screen -composite \
  \( -size ${W}x${H} gradient:'#0d0b09'-'#0d0b0900' \) -compose over -composite "$work/base.png"

# Clouds: seeded plasma, softened and laid over the sky in the bronze tone.
$im -seed 1813 -size 640x360 plasma:fractal -colorspace gray -blur 0x6 -resize ${W}x${H}! \
  -level 35%,85% "$work/clouds.png"
$im "$work/base.png" \( "$work/clouds.png" -fill '#9a6b2c' -tint 60 -evaluate multiply 0.35 \) \
  -compose screen -composite "$work/sky2.png"

# Moon: a pale disc with a soft halo above the pass.
$im "$work/sky2.png" \
  \( -size ${W}x${H} xc:none -fill '#f6dc9b55' -draw "circle 760,215 760,290" -blur 0x30 \) -compose over -composite \
  \( -size ${W}x${H} xc:none -fill '#fff1c8' -draw "circle 760,215 760,243" -blur 0x1.2 \) -compose over -composite \
  "$work/sky3.png"

# Ridges, far to near: each darker and sharper, the far ones hazed by the glow.
$im "$work/sky3.png" \
  \( -size ${W}x${H} xc:none -fill '#4a3520' -draw "polygon $(ridge 11 380 260)" -blur 0x3 \) -compose over -composite \
  \( -size ${W}x${H} xc:none -fill '#2e2115' -draw "polygon $(ridge 23 450 300)" -blur 0x1.5 \) -compose over -composite \
  \( -size ${W}x${H} xc:none -fill '#1a130d' -draw "polygon $(ridge 37 530 260)" -blur 0x0.8 \) -compose over -composite \
  \( -size ${W}x${H} xc:none -fill '#0d0b09' -draw "polygon $(ridge 51 620 220)" \) -compose over -composite \
  "$work/ridges.png"

# Valley mist: a low band of warm haze, then a little grain so the dark areas do not band.
$im "$work/ridges.png" \
  \( -size ${W}x90 gradient:'#000000'-'#3a2812' \( -size ${W}x90 gradient:'#3a2812'-'#000000' \) -append \
     -blur 0x12 -geometry +0+420 \) -compose screen -composite \
  \( -size ${W}x${H} xc:gray50 -seed 7 +noise Gaussian -colorspace gray +level 47%,53% \) \
  -compose overlay -composite "$work/final.png"

$im "$work/final.png" -strip -define webp:lossless=false -define webp:method=6 -quality 88 "$out"
identify "$out"
