#!/usr/bin/env python3
"""Tiles a binary PBM page into a larger one (for instance a 7017x9925 A3 page at 600 dpi from a
smaller 600-dpi page), so that benchmarks can run on page sizes the corpus does not hold.
Usage: bench/tile-page.py SOURCE.pbm WIDTHxHEIGHT OUTPUT.pbm"""
import sys


def read_pbm(path):
    data = open(path, "rb").read()
    if data[:2] != b"P4":
        sys.exit(f"tile-page: {path} is not a binary PBM")
    fields, i = [], 2
    while len(fields) < 2:
        while data[i : i + 1].isspace():
            i += 1
        if data[i : i + 1] == b"#":
            while data[i : i + 1] not in (b"\n", b"\r"):
                i += 1
            continue
        j = i
        while not data[j : j + 1].isspace():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    width, height = fields
    row_bytes = (width + 7) // 8
    raster = data[i + 1 : i + 1 + row_bytes * height]
    pad = row_bytes * 8 - width
    # Each row as a string of '0'/'1', its padding bits dropped.
    rows = [bin(int.from_bytes(raster[y * row_bytes : (y + 1) * row_bytes], "big") >> pad)[2:].zfill(width)
            for y in range(height)]
    return width, height, rows


def main():
    if len(sys.argv) != 4 or "x" not in sys.argv[2]:
        sys.exit(__doc__.split("\n")[-1])
    width, height, rows = read_pbm(sys.argv[1])
    out_width, out_height = (int(v) for v in sys.argv[2].split("x"))
    row_bytes = (out_width + 7) // 8
    pad = row_bytes * 8 - out_width
    with open(sys.argv[3], "wb") as out:
        out.write(b"P4\n%d %d\n" % (out_width, out_height))
        for y in range(out_height):
            bits = (rows[y % height] * (out_width // width + 1))[:out_width]
            out.write((int(bits, 2) << pad).to_bytes(row_bytes, "big"))


if __name__ == "__main__":
    main()
