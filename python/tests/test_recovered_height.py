"""A header height of 0xFFFF or more is recovered from the stream's NEWLEN by every reader: info
lists the layers of the recovered height and decode delivers each of them, whatever value from
0xFFFF on the header holds. A lower header height that a NEWLEN lowers still is the Pillow
plugin's size no more than decode's."""

import io
import struct

import numpy as np
import pytest
from PIL import Image

import jbgfilter

RNG = np.random.default_rng(21)
PICTURE = np.zeros((83, 101), dtype=bool)
PICTURE[10:70, 5:90] = RNG.random((60, 85)) < 0.3
STREAM = jbgfilter.encode(PICTURE, layers=3, stripe_lines=8)   # 26x21, 51x42, 101x83


@pytest.mark.parametrize("header_height", [0xFFFF, 0x12345, 0xFFFFFFFF])
def test_every_layer_decodes_at_the_height_a_newlen_tells(header_height):
    stream = bytearray(STREAM)
    stream[8:12] = struct.pack(">I", header_height)
    stream += b"\xff\x05" + struct.pack(">I", 83)
    assert jbgfilter.info(bytes(stream))["layers"] == [(26, 21), (51, 42), (101, 83)]
    for layer in range(3):
        expected = jbgfilter.decode(STREAM, layer=layer)
        assert np.array_equal(jbgfilter.decode(bytes(stream), layer=layer), expected), layer
    assert np.array_equal(jbgfilter.decode(bytes(stream), size=(26, 21)), jbgfilter.decode(STREAM, layer=0))


# A header height below 0xFFFF that the NEWLEN in front of the last stripe lowers: the module's
# description keeps the header's, decoding gives the lower one, and so must the Pillow plugin,
# before it decodes and without white lines below the picture.
TOLD_AT_THE_END = jbgfilter.encode(PICTURE, height_at_end=True, stripe_lines=16)


@pytest.mark.parametrize("header_height", [84, 500, 0xFFFE])
@pytest.mark.parametrize("as_bytes", [False, True])
def test_pillow_takes_the_height_a_newlen_lowers(header_height, as_bytes, tmp_path):
    stream = bytearray(TOLD_AT_THE_END)
    stream[8:12] = struct.pack(">I", header_height)
    path = tmp_path / "lowered.jbg"
    path.write_bytes(stream)
    assert jbgfilter.info(path)["height"] == header_height
    assert np.array_equal(jbgfilter.decode(path), PICTURE)
    with Image.open(io.BytesIO(bytes(stream)) if as_bytes else path) as image:
        assert image.size == (101, 83)
        assert image.info["height"] == 83
        assert np.array_equal(~np.asarray(image), PICTURE)
