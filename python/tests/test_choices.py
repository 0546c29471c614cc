"""encode's coding choices: the header fields each one writes, the streams equal to jbig encode's
with the same options, round trips through decode, and the refusals."""

import io
import struct

import numpy as np
import pytest
from PIL import Image

import jbgfilter

RNG = np.random.default_rng(2020)

LRLTWO, VLENGTH, TPDON, TPBON, DPON, DPPRIV, DPLAST = 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01
ESC_COMMENT, ESC_NEWLEN = b"\xff\x07", b"\xff\x05"


def page(height=70, width=90):
    """Random ink over a band of repeated lines, so that typical prediction has lines to skip."""
    array = RNG.random((height, width)) < 0.3
    array[20:40] = array[20]
    return array


PAGE = page()


def header(stream):
    D, P = stream[1], stream[2]
    XD, YD, L0 = struct.unpack(">III", stream[4:16])
    return {"D": D, "P": P, "XD": XD, "YD": YD, "L0": L0, "MX": stream[16], "MY": stream[17],
            "order": stream[18], "options": stream[19]}


@pytest.mark.parametrize("choices, layers, expected", [
    ({}, 0, {"options": TPBON | DPON | TPDON, "MX": 8, "order": 3, "L0": 3}),
    ({"template": "two"}, 0, {"options": LRLTWO | TPBON | DPON | TPDON, "MX": 8}),
    ({"template": "three", "at_max": 127}, 0, {"options": TPBON | DPON | TPDON, "MX": 127}),
    ({"at_max": 0}, 0, {"MX": 0}),
    ({"template": "two", "at_max": 4}, 0, {"MX": 0, "options": LRLTWO | TPBON | DPON | TPDON}),   # no move fits
    ({"typical_prediction": False}, 0, {"options": DPON}),
    ({"typical_prediction": False}, 3, {"options": 0, "D": 2}),
    ({"typical_prediction": True}, 3, {"options": TPBON | TPDON, "D": 2}),
    ({"stripe_lines": 5}, 0, {"L0": 5}),
    ({"order": "none"}, 3, {"order": 0}),
    ({"order": "hitolo,seq"}, 3, {"order": 0x0C}),
    ({"order": "ileave,smid"}, 3, {"order": 0x03}),
    ({"order": 0x0A}, 3, {"order": 0x0A}),
    ({"deterministic_prediction": True}, 3, {"options": TPBON | TPDON | DPON | DPPRIV}),
    ({"deterministic_prediction": False}, 3, {"options": TPBON | TPDON}),
    ({"height_at_end": True}, 0, {"options": VLENGTH | TPBON | DPON | TPDON, "YD": 0xFFFFFFFF}),
    ({"profile": "fax"}, 0, {"options": TPBON, "order": 0, "L0": 128, "MY": 0, "D": 0, "MX": 8}),
    ({"profile": "fax", "template": "two", "at_max": 127, "typical_prediction": False, "height_at_end": True}, 0,
     {"options": LRLTWO | VLENGTH, "order": 0, "L0": 128, "MX": 127, "YD": 0xFFFFFFFF}),
])
def test_each_choice_writes_its_header_fields(choices, layers, expected):
    stream = jbgfilter.encode(PAGE, layers=layers, **choices)
    fields = header(stream)
    assert {name: fields[name] for name in expected} == expected
    assert (fields["XD"], fields["P"]) == (90, 1)
    if expected.get("YD") != 0xFFFFFFFF:
        assert fields["YD"] == 70
    # The palette segment follows the header unless the fax profile drops it; a private table
    # lies between them.
    behind = 20 + (1728 if fields["options"] & DPPRIV else 0)
    assert (stream[behind:behind + 2] == ESC_COMMENT) == (choices.get("profile") != "fax")


@pytest.mark.parametrize("choices", [{"height_at_end": True}, {"height_at_end": True, "profile": "fax"},
                                     {"height_at_end": True, "stripe_lines": 16}])
def test_height_at_end_tells_the_height_in_one_newlen_before_the_last_stripe(choices):
    stream = jbgfilter.encode(PAGE, **choices)
    assert stream.count(ESC_NEWLEN) == 1   # PSCD stuffs every 0xFF, so a marker is a marker
    at = stream.index(ESC_NEWLEN)
    assert struct.unpack(">I", stream[at + 2:at + 6])[0] == 70
    stripes = stream[:at].count(b"\xff\x02")   # SDNORM closes every stripe written before it
    L0 = header(stream)["L0"]
    assert stripes == (70 - 1) // L0
    assert stream.endswith(b"\xff\x02")
    assert jbgfilter.info(stream)["height"] == 70
    assert np.array_equal(jbgfilter.decode(stream), PAGE)


def test_best_is_no_larger_than_any_single_choice_it_tries():
    dithered = (np.indices((96, 128)).sum(axis=0) % 4 == 0) ^ (RNG.random((96, 128)) < 0.05)
    best = jbgfilter.encode(dithered, best=True)
    for template in ("two", "three"):
        for at_max in (0, 8, 16, 32, 64, 127):
            for typical in (True, False):
                tried = jbgfilter.encode(dithered, template=template, at_max=at_max, typical_prediction=typical)
                assert len(best) <= len(tried)
    assert np.array_equal(jbgfilter.decode(best), dithered)
    fax = jbgfilter.encode(dithered, best=True, profile="fax")
    assert header(fax)["order"] == 0 and header(fax)["L0"] == 128


def write_pbm(array, path):
    path.write_bytes(b"P4\n%d %d\n" % (array.shape[1], array.shape[0]) + np.packbits(array, axis=1).tobytes())


def write_pgm(array, path):
    path.write_bytes(b"P5\n%d %d\n255\n" % (array.shape[1], array.shape[0]) + array.astype(np.uint8).tobytes())


GREY = RNG.integers(0, 256, (40, 48)).astype(np.uint8)


@pytest.mark.parametrize("picture, layers, choices, options", [
    (PAGE, 0, {"template": "two", "at_max": 127}, ["--template", "two", "--at-max", "127"]),
    (PAGE, 0, {"profile": "fax", "template": "two", "height_at_end": True},
     ["--profile", "fax", "--template", "two", "--height-at-end"]),
    (PAGE, 3, {"order": "hitolo,seq", "deterministic_prediction": True, "typical_prediction": False},
     ["--order", "hitolo,seq", "--deterministic-prediction", "on", "--typical-prediction", "off"]),
    (PAGE, 0, {"stripe_lines": 5, "best": True}, ["--stripe-lines", "5", "--best"]),
    (GREY, 2, {"template": "two", "order": "ileave", "at_max": 0}, ["--template", "two", "--order", "ileave",
                                                                    "--at-max", "0"]),
])
def test_streams_equal_those_of_jbig_encode(picture, layers, choices, options, tool, tmp_path):
    source = tmp_path / ("in.pbm" if picture.dtype == np.bool_ else "in.pgm")
    (write_pbm if picture.dtype == np.bool_ else write_pgm)(picture, source)
    out = tmp_path / "out.jbg"
    tool("encode", "--layers", layers, *options, source, out)
    stream = jbgfilter.encode(picture, layers=layers, **choices)
    assert stream == out.read_bytes()
    # Pillow's save takes the same names and writes the same stream.
    if picture.dtype == np.bool_:
        saved = io.BytesIO()
        Image.fromarray(~picture).save(saved, "JBIG", layers=layers, **choices)
        assert saved.getvalue() == stream


@pytest.mark.parametrize("picture, layers, choices", [
    (PAGE, 0, {"template": "two", "at_max": 127, "typical_prediction": False}),
    (PAGE, 0, {"stripe_lines": 16, "order": "none"}),
    (PAGE, 0, {"profile": "fax", "best": True}),
    (PAGE, 3, {"template": "two", "at_max": 0, "typical_prediction": False}),
    (PAGE, 3, {"best": True}),
    (GREY, 0, {"template": "two", "height_at_end": True}),
    (RNG.integers(0, 256, (32, 40, 3)).astype(np.uint8), 2, {"template": "two", "stripe_lines": 4}),
])
def test_choices_round_trip_through_decode(picture, layers, choices):
    stream = jbgfilter.encode(picture, layers=layers, **choices)
    back = jbgfilter.decode(stream)
    assert back.dtype == picture.dtype and np.array_equal(back, picture)


def test_a_choice_of_none_is_the_modules_own():
    assert jbgfilter.encode(PAGE, template=None, best=None, order=None) == jbgfilter.encode(PAGE)


@pytest.mark.parametrize("layers, choices, error, words", [
    (0, {"templat": "two"}, TypeError, "unexpected settings templat"),
    (0, {"template": 2}, TypeError, "template takes 'two' or 'three'"),
    (0, {"template": "four"}, ValueError, "template takes 'two' or 'three', not 'four'"),
    (0, {"at_max": "8"}, TypeError, "at_max takes an integer"),
    (0, {"at_max": True}, TypeError, "at_max takes an integer"),
    (0, {"at_max": 128}, ValueError, "at_max takes 0 to 127"),
    (0, {"stripe_lines": 0}, ValueError, "stripe_lines takes 1 to 65535"),
    (0, {"stripe_lines": 65536}, ValueError, "stripe_lines takes 1 to 65535"),
    (0, {"best": 1}, TypeError, "best takes True or False"),
    (0, {"typical_prediction": "on"}, TypeError, "typical_prediction takes True or False"),
    (0, {"order": 1.5}, TypeError, "order takes a string"),
    (3, {"order": "ileave,diagonal"}, ValueError, "not 'diagonal'"),
    (3, {"order": "smid"}, ValueError, "smid needs ileave"),
    (3, {"order": 0x09}, ValueError, "smid needs ileave"),
    (3, {"order": "seq,ileave,smid"}, ValueError, "no stripe order"),
    (3, {"order": 0x10}, ValueError, "order takes the bits"),
    (0, {"profile": "g4"}, ValueError, "profile takes 'fax'"),
    (2, {"profile": "fax"}, ValueError, "single-layer sequential coding"),
    (0, {"profile": "fax", "order": "none"}, ValueError, "stripe order 0"),
    (0, {"profile": "fax", "deterministic_prediction": False}, ValueError, "no deterministic prediction"),
    (0, {"profile": "fax", "stripe_lines": 64}, ValueError, "stripes of 128 lines"),
    (1, {"deterministic_prediction": True}, ValueError, "applies to layers"),
    (2, {"height_at_end": True}, ValueError, "writes one layer"),
    (0, {"best": True, "height_at_end": True}, ValueError, "not with height_at_end"),
])
def test_wrong_choices_are_refused_naming_the_rule(layers, choices, error, words):
    with pytest.raises(error, match=words) as caught:
        jbgfilter.encode(PAGE, layers=layers, **choices)
    assert not isinstance(caught.value, jbgfilter.Error)   # refused before the module is asked
    if "templat" in choices:   # Pillow's save leaves alone the keywords no format of it takes
        return
    with pytest.raises(error, match=words):
        Image.fromarray(~PAGE).save(io.BytesIO(), "JBIG", layers=layers, **choices)


def test_the_modules_refusal_carries_its_status(tmp_path):
    target = tmp_path / "grey.jbg"
    with pytest.raises(jbgfilter.Error) as caught:
        jbgfilter.encode(GREY, target, profile="fax")
    assert caught.value.name == "JbgErrBadParameter" and "codes one plane: this picture has 8" in str(caught.value)
    assert list(tmp_path.iterdir()) == []   # neither the file nor its temporary
    with pytest.raises(OSError, match="codes one plane"):
        Image.fromarray(GREY).save(io.BytesIO(), "JBIG", profile="fax")
