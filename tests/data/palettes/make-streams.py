"""Writes the palette streams and their manifest: every plane count from 1 to 8, each with its
palette segment behind the header and behind a private prediction table, and a few without a
segment. Run from the repository with the package built:
    PYTHONPATH=build/python python3 tests/data/palettes/make-streams.py
The pixels are index(x, y) = (x // 3 + 5 * (y // 2)) % 2**planes; the manifest lists each
stream's palette (None without a segment), so that every reader can be held to the same facts."""

import json
import pathlib

import numpy as np

import jbgfilter

HERE = pathlib.Path(__file__).resolve().parent
WIDTH, HEIGHT = 64, 48
TABLE_BYTES = 1728


def indices(planes):
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    return ((x // 3 + 5 * (y // 2)) % (1 << planes)).astype(np.uint8)


def palette(planes):
    if planes == 1:
        return [(200, 30, 30), (20, 40, 220)]   # red and blue: no reader may take it for black and white
    return [((37 * i + 11) % 256, (91 * i + 50) % 256, (255 - 13 * i) % 256) for i in range(1 << planes)]


def without_segment(stream, at):
    length = int.from_bytes(stream[at + 2:at + 6], "big")
    assert stream[at + 7:at + 10] == b"JBG"
    return stream[:at] + stream[at + 6 + length:]


def main():
    manifest = []
    for planes in range(1, 9):
        for table in (False, True):
            name = "p%d%s" % (planes, "-table" if table else "")
            choices = {"layers": 2, "deterministic_prediction": True} if table else {"layers": 1}
            stream = jbgfilter.encode(indices(planes), palette=palette(planes), **choices)
            at = 20 + (TABLE_BYTES if table else 0)
            assert (stream[19] & 7 == 6) == table and stream[at + 7:at + 10] == b"JBG", name
            (HERE / (name + ".jbg")).write_bytes(stream)
            manifest.append({"file": name + ".jbg", "planes": planes, "private_table": table,
                             "palette": [list(entry) for entry in palette(planes)]})
            if planes in (1, 2, 5, 8):
                bare = name + "-nosegment"
                (HERE / (bare + ".jbg")).write_bytes(without_segment(stream, at))
                manifest.append({"file": bare + ".jbg", "planes": planes, "private_table": table, "palette": None})
    lines = ",\n  ".join(json.dumps(entry, separators=(",", ":")) for entry in manifest)
    (HERE / "manifest.json").write_text('{"width": %d, "height": %d, "streams": [\n  %s\n]}\n'
                                        % (WIDTH, HEIGHT, lines))


main()
