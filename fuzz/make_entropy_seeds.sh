#!/usr/bin/env bash
# Makes the entropy fuzz target's bases from the demo's sample photos. Baseline: photos large
# enough for libjpeg's fast path (at least 512 bytes a block left for most of the scan), without
# and with restart intervals, in 4:2:0 and 4:2:2. Progressive: small crops in 4:2:0, 4:2:2,
# 4:4:4 and gray, each with its own scan script (libjpeg's default progression, spectral
# selection only, successive approximation three levels deep, DC scans of one component, bands
# split and refined whole) and some with restart intervals. Needs a built tool and
# libjpeg-turbo's jpegtran, djpeg and cjpeg. Usage: fuzz/make_entropy_seeds.sh
# build-release/bildgroesse
set -euo pipefail
tool=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
samples="$here/../samples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$samples/cam_kodak_dc280.jpg" "$work/"
(cd "$work" && "$tool" d:out h:160 n:photo </dev/null >/dev/null)
out="$here/seeds/entropy"
mkdir -p "$out"
cp "$work/out/photo1.jpg" "$out/photo_420.jpg"
jpegtran -copy none -restart 4B "$work/out/photo1.jpg" >"$out/photo_420_restarts.jpg"
jpegtran -copy none -crop 256x160+64+64 "$samples/cam_canon_g2.jpg" >"$out/photo_422.jpg"
cp "$out/photo_420.jpg" "$out/photo_422.jpg" "$here/seeds/jpeg/"

# The progressive bases' pictures: lossless crops of the 4:2:0 and 4:2:2 photos, and a crop of
# the third photo coded afresh in 4:4:4 and in gray.
jpegtran -copy none -crop 160x112+400+300 "$samples/cam_kodak_dc280.jpg" >"$work/420.jpg"
jpegtran -copy none -crop 144x96+320+200 "$samples/cam_canon_g2.jpg" >"$work/422.jpg"
jpegtran -copy none -crop 128x96+800+600 "$samples/cam_panasonic_ds.jpg" | djpeg >"$work/crop.ppm"

# Scan scripts (components 0, 1, 2 are Y, Cb, Cr): "Ss-Se, Ah, Al" per scan.
cat >"$work/spectral.txt" <<'SCANS'
0,1,2: 0-0, 0, 0;
0: 1-5, 0, 0;
2: 1-63, 0, 0;
1: 1-63, 0, 0;
0: 6-20, 0, 0;
0: 21-63, 0, 0;
SCANS
cat >"$work/deep.txt" <<'SCANS'
0,1,2: 0-0, 0, 3;
0: 1-63, 0, 3;
1: 1-63, 0, 3;
2: 1-63, 0, 3;
0,1,2: 0-0, 3, 2;
0: 1-63, 3, 2;
1: 1-63, 3, 2;
2: 1-63, 3, 2;
0,1,2: 0-0, 2, 1;
0: 1-63, 2, 1;
2: 1-63, 2, 1;
1: 1-63, 2, 1;
0,1,2: 0-0, 1, 0;
0: 1-63, 1, 0;
1: 1-63, 1, 0;
2: 1-63, 1, 0;
SCANS
cat >"$work/mixed.txt" <<'SCANS'
0: 0-0, 0, 1;
1: 0-0, 0, 1;
2: 0-0, 0, 1;
0: 1-9, 0, 2;
0: 10-63, 0, 2;
1: 1-63, 0, 1;
2: 1-63, 0, 1;
0: 1-63, 2, 1;
2: 0-0, 1, 0;
0: 0-0, 1, 0;
1: 0-0, 1, 0;
0: 1-63, 1, 0;
1: 1-63, 1, 0;
2: 1-63, 1, 0;
SCANS
cat >"$work/gray.txt" <<'SCANS'
0: 0-0, 0, 2;
0: 1-5, 0, 2;
0: 6-63, 0, 2;
0: 0-0, 2, 1;
0: 1-63, 2, 1;
0: 0-0, 1, 0;
0: 1-63, 1, 0;
SCANS

jpegtran -copy none -progressive "$work/420.jpg" >"$out/progressive_420_default.jpg"
jpegtran -copy none -scans "$work/spectral.txt" -restart 3B "$work/420.jpg" \
  >"$out/progressive_420_bands_restarts.jpg"
jpegtran -copy none -scans "$work/deep.txt" "$work/422.jpg" >"$out/progressive_422_deep.jpg"
jpegtran -copy none -scans "$work/mixed.txt" -restart 1 "$work/422.jpg" \
  >"$out/progressive_422_mixed_restarts.jpg"
cjpeg -sample 1x1 -quality 92 -scans "$work/mixed.txt" "$work/crop.ppm" \
  >"$out/progressive_444_mixed.jpg"
cjpeg -sample 1x1 -quality 92 -progressive -restart 5B "$work/crop.ppm" \
  >"$out/progressive_444_restarts.jpg"
cjpeg -grayscale -quality 85 -scans "$work/gray.txt" -restart 2B "$work/crop.ppm" \
  >"$out/progressive_gray_deep_restarts.jpg"
cp "$out/progressive_422_deep.jpg" "$out/progressive_444_mixed.jpg" \
  "$out/progressive_gray_deep_restarts.jpg" "$here/seeds/jpeg/"
