#!/usr/bin/env bash
# Draws the launcher's background picture (1476 x 830 JPEG): a night valley with
# an elevated metro line, drawn on a small canvas and scaled up without smoothing
# so that it keeps a pixel-art look. Needs ImageMagick 6 (`convert`).
set -euo pipefail
cd "$(dirname "$0")/.."
out=src/assets/launcher-metro.jpg
convert_bin=/usr/bin/convert
[ -x "$convert_bin" ] || convert_bin=convert
W=246 H=139   # x6 gives 1476 x 834, cropped to 830

# A ridge line as a polygon: base height, two sine waves and a little jitter.
ridge() { # base amp1 freq1 amp2 freq2 seed
  awk -v W=$W -v H=$H -v b="$1" -v a1="$2" -v f1="$3" -v a2="$4" -v f2="$5" -v s="$6" 'BEGIN{
    srand(s); printf "0,%d ", H;
    for (x = 0; x <= W; x += 2) {
      y = b + a1*sin(x*f1 + s) + a2*sin(x*f2 + s*2) + int(rand()*2);
      printf "%d,%d ", x, y;
    }
    printf "%d,%d", W, H;
  }'
}

stars=$(awk -v W=$W 'BEGIN{srand(7); for(i=0;i<70;i++){x=int(rand()*W); y=int(rand()*60); printf "point %d,%d ", x, y}}')
bright=$(awk -v W=$W 'BEGIN{srand(11); for(i=0;i<12;i++){x=int(rand()*W); y=int(rand()*50); printf "rectangle %d,%d %d,%d ", x, y, x+1, y+1}}')
# Pines along the foreground hills.
pines=$(awk -v W=$W 'BEGIN{srand(5); for(x=2;x<W;x+=5+int(rand()*6)){ b=128+int(rand()*6); h=8+int(rand()*9);
  printf "polygon %d,%d %d,%d %d,%d ", x, b-h, x-3, b, x+3, b; printf "rectangle %d,%d %d,%d ", x, b, x, b+2 }}')
# Viaduct piers and the train's lit windows.
piers=$(awk 'BEGIN{for(x=6;x<246;x+=22) printf "rectangle %d,96 %d,139 ", x, x+3}')
windows=$(awk 'BEGIN{for(x=92;x<176;x+=6) printf "rectangle %d,84 %d,86 ", x, x+3}')

"$convert_bin" -size ${W}x${H} gradient:'#2d2a44'-'#1a2630' \
  \( -size ${W}x40 gradient:'#101512'-'#2d2a44' \) -geometry +0+0 -compose over -composite \
  -fill '#6f7e96' -draw "$stars" \
  -fill '#e8edf7' -draw "$bright" \
  -fill '#e9e4c9' -draw "circle 196,24 196,33" -fill '#1f1e2d' -draw "circle 200,22 199,31" \
  -fill '#1e2a36' -draw "polygon $(ridge 70 10 0.045 6 0.11 3)" \
  -fill '#18222b' -draw "polygon $(ridge 86 7 0.07 4 0.16 9)" \
  -fill '#131b20' -draw "rectangle 0,92 246,95" \
  -fill '#131b20' -draw "$piers" \
  -fill '#2b3444' -draw "rectangle 88,80 178,89" \
  -fill '#3c4759' -draw "rectangle 88,80 178,81" \
  -fill '#f5c88e' -draw "$windows" \
  -fill '#b9a7fa' -draw "rectangle 176,84 178,86" \
  -fill '#0f1618' -draw "polygon $(ridge 118 4 0.09 3 0.2 4)" \
  -fill '#0b1112' -draw "$pines" \
  -fill '#0b1112' -draw "rectangle 0,134 246,139" \
  -filter point -resize 600% -crop 1476x830+0+2 +repage \
  -strip -quality 88 -interlace JPEG "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out" 2>/dev/null || true))"
