#!/usr/bin/env python3
"""Writes a generated add-on for the archive benchmarks: ROOT/bench-addon with a manifest and
FILES texture files of MEGABYTES in all.

    bench/make_addon.py ROOT MEGABYTES FILES
"""
import os
import random
import sys

root, megabytes, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = megabytes * 1024 * 1024 // files
rng = random.Random(7)
os.makedirs(f"{root}/bench-addon")
open(f"{root}/bench-addon/manifest.json", "w").write('{"title":"bench"}')
noise = rng.randbytes(1 << 20)
for i in range(files):
    folder = f"{root}/bench-addon/textures/{i % 40:02d}"
    os.makedirs(folder, exist_ok=True)
    # Half noise, half repeated rows: compresses about as well as real textures.
    start = rng.randrange(0, len(noise) - size // 2) if size // 2 < len(noise) else 0
    body = noise[start:start + size // 2] + bytes([i % 251]) * (size - size // 2)
    open(f"{folder}/t{i:05d}.dds", "wb").write(body)
