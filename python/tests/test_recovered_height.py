"""A header height of 0xFFFF or more is recovered from the stream's NEWLEN by every reader: info
lists the layers of the recovered height and decode delivers each of them, whatever value from
0xFFFF on the header holds."""

import struct

import numpy as np
import pytest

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
