#!/usr/bin/env bash
# Makes the entropy fuzz target's bases from the demo's sample photos: baseline photos large
# enough for libjpeg's fast path (at least 512 bytes a block left for most of the scan), without
# and with restart intervals, in 4:2:0 and 4:2:2. Needs a built tool and libjpeg-turbo's
# jpegtran. Usage: fuzz/make_entropy_seeds.sh build-release/bildgroesse
set -euo pipefail
tool=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../samples/cam_kodak_dc280.jpg" "$work/"
(cd "$work" && "$tool" d:out h:160 n:photo </dev/null >/dev/null)
out="$here/seeds/entropy"
mkdir -p "$out"
cp "$work/out/photo1.jpg" "$out/photo_420.jpg"
jpegtran -copy none -restart 4B "$work/out/photo1.jpg" >"$out/photo_420_restarts.jpg"
jpegtran -copy none -crop 256x160+64+64 "$here/../samples/cam_canon_g2.jpg" >"$out/photo_422.jpg"
cp "$out/photo_420.jpg" "$out/photo_422.jpg" "$here/seeds/jpeg/"
