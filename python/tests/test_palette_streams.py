"""The streams of tests/data/palettes (1 to 8 planes, the palette segment behind the header,
behind a private prediction table, or none) as info, decode, the Pillow plugin and jbig decode
read them: every reader finds the palette the manifest lists, and they give the same pixels;
and paletted PNGs of 1 to 8 planes come back through jbig encode and every reader, with and
without the private table.
The C++ tests hold the module's load and the tool's header reading to the same manifest."""

import json

import numpy as np
import pytest
from PIL import Image

import jbgfilter

from conftest import DATA

FOLDER = DATA / "palettes"
MANIFEST = json.loads((FOLDER / "manifest.json").read_text())
WIDTH, HEIGHT = MANIFEST["width"], MANIFEST["height"]


def indices(planes):
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    return (x // 3 + 5 * (y // 2)) % (1 << planes)


def read_netpbm(data):
    """P4, P5 and P6 of maxval below 256, as jbig decode --to pnm writes them."""
    fields, at = [], 2
    wanted = 2 if data[:2] == b"P4" else 3
    while len(fields) < wanted:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    body = data[at + 1:]
    width, height = fields[0], fields[1]
    if data[:2] == b"P4":
        rows = np.frombuffer(body, np.uint8).reshape(height, -1)
        return np.unpackbits(rows, axis=1)[:, :width].astype(bool)
    channels = 3 if data[:2] == b"P6" else 1
    array = np.frombuffer(body, np.uint8)[:width * height * channels]
    return array.reshape((height, width, channels) if channels == 3 else (height, width))


@pytest.mark.parametrize("entry", MANIFEST["streams"], ids=[entry["file"] for entry in MANIFEST["streams"]])
def test_every_reader_finds_the_palette_the_module_finds(entry, tool, tmp_path):
    path = FOLDER / entry["file"]
    planes = entry["planes"]
    palette = None if entry["palette"] is None else [tuple(colour) for colour in entry["palette"]]
    assert (path.read_bytes()[19] & 7 == 6) == entry["private_table"]

    described = jbgfilter.info(path)
    assert described["palette"] == palette
    decoded = jbgfilter.decode(path)
    with Image.open(path) as image:
        image.load()
        pillow_mode, pillow_pixels = image.mode, np.asarray(image)
        pillow_palette = image.getpalette()
    if palette is not None:
        assert described["kind"] == "palette"
        assert np.array_equal(decoded, np.array(palette, np.uint8)[indices(planes)])
        assert pillow_mode == "P"
        assert pillow_palette[:3 * len(palette)] == [channel for colour in palette for channel in colour]
        assert np.array_equal(pillow_pixels, indices(planes))
    else:
        assert described["kind"] == ("bilevel" if planes == 1 else "grey")
        assert pillow_mode == ("1" if planes == 1 else "L")

    out = tmp_path / "decoded.pnm"
    tool("decode", "--to", "pnm", path, out)
    assert np.array_equal(read_netpbm(out.read_bytes()), decoded)
    shown = tool("info", "--json", path).stdout
    assert (json.loads(shown)[0]["palette"] is not None) == (palette is not None)


@pytest.mark.parametrize("planes", range(1, 9))
@pytest.mark.parametrize("table", [False, True], ids=["behind the header", "behind a private table"])
def test_paletted_pngs_round_trip_through_the_tool(planes, table, tool, tmp_path):
    colours = [tuple(colour) for colour in next(entry["palette"] for entry in MANIFEST["streams"]
                                                  if entry["planes"] == planes)]
    picture = Image.new("P", (WIDTH, HEIGHT))
    picture.putpalette([channel for colour in colours for channel in colour])
    picture.putdata(indices(planes).ravel().tolist())
    picture.save(tmp_path / "in.png")
    expected = np.array(colours, np.uint8)[indices(planes)]
    choices = ["--layers", "2", "--deterministic-prediction", "on"] if table else []
    tool("encode", *choices, tmp_path / "in.png", tmp_path / "out.jbg")
    stream = (tmp_path / "out.jbg").read_bytes()
    assert (stream[19] & 7 == 6) == table
    tool("decode", tmp_path / "out.jbg", tmp_path / "back.png")
    with Image.open(tmp_path / "back.png") as back:
        assert np.array_equal(np.asarray(back.convert("RGB")), expected)
    assert np.array_equal(jbgfilter.decode(stream), expected)
    with Image.open(tmp_path / "out.jbg") as opened:
        assert np.array_equal(np.asarray(opened.convert("RGB")), expected)
