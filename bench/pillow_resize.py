#!/usr/bin/env python3
"""Pillow's side of the benchmark: nearest-neighbour resize, quality 90, 4:2:0, one process."""
import os
import sys

from PIL import Image

src, out, tag, side = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
for name in sorted(n for n in os.listdir(src) if n.lower().endswith('.jpg')):
    with Image.open(os.path.join(src, name)) as image:
        width, height = image.size
        size = (round(side * width / height), side) if tag == 'h' else (side, round(side * height / width))
        image.resize(size, Image.NEAREST).save(os.path.join(out, name), quality=90, subsampling=2)
