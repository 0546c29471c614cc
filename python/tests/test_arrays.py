"""info, decode and encode: round trips of every plane count, the pixels of jbig decode, the
layer choice, the sources, the errors and threads."""

import io
import pathlib
import threading
import warnings

import numpy as np
import pytest

import jbgfilter
from jbgfilter import _files

from conftest import DATA, SAMPLES

RNG = np.random.default_rng(22)


def picture(planes, height=75, width=90):
    """Pixels that use every value of the plane count's range, in a pattern the coder must keep."""
    if planes == 1:
        return RNG.random((height, width)) < 0.3
    if planes in (24, 32):
        return RNG.integers(0, 256, (height, width, planes // 8), dtype=np.uint8)
    top = (1 << planes) - 1
    values = RNG.integers(0, top + 1, (height, width))
    values.flat[:2] = (0, top)
    return values.astype(np.uint8 if planes <= 8 else np.uint16)


@pytest.mark.parametrize("planes", [1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32])
@pytest.mark.parametrize("layers", [1, 3])
def test_every_plane_count_round_trips(planes, layers):
    original = picture(planes)
    maxval = None if planes in (1, 24, 32) else (1 << planes) - 1
    stream = jbgfilter.encode(original, layers=layers, maxval=maxval)
    described = jbgfilter.info(stream)
    assert described["planes"] == planes
    assert len(described["layers"]) == layers
    assert described["layers"][-1] == (90, 75)
    back = jbgfilter.decode(stream)
    assert back.dtype == original.dtype and back.shape == original.shape
    assert np.array_equal(back, original)


@pytest.mark.parametrize("values, dtype, planes, decoded", [
    ([0, 255], np.uint8, 1, [True, False]),          # only black and white: one plane, 0 = black
    ([0, 1], np.uint8, 8, [0, 1]),                   # 8-bit grey keeps its 8 planes
    ([0, 65535], np.uint16, 1, [True, False]),
    ([0, 1000], np.uint16, 16, [0, 1000]),
])
def test_grey_gets_the_tools_plane_choice(values, dtype, planes, decoded):
    array = np.resize(np.array(values, dtype), (16, 16))
    stream = jbgfilter.encode(array)
    assert jbgfilter.info(stream)["planes"] == planes
    assert np.array_equal(jbgfilter.decode(stream), np.resize(np.array(decoded), (16, 16)))


def test_palette_indices_take_the_bits_of_the_largest_index():
    colours = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (9, 9, 9), (200, 100, 50)] + [(1, 2, 3)] * 200
    indices = np.resize(np.arange(5, dtype=np.uint8), (20, 30))
    stream = jbgfilter.encode(indices, palette=colours)
    described = jbgfilter.info(stream)
    assert described["planes"] == 3 and described["kind"] == "palette"
    assert described["palette"][:5] == colours[:5] and len(described["palette"]) == 8
    assert np.array_equal(jbgfilter.decode(stream, raw=True), indices)
    assert np.array_equal(jbgfilter.decode(stream), np.array(colours, np.uint8)[indices])
    # Two colours other than black and white keep their indices as they are.
    two = jbgfilter.encode(indices % 2, palette=[(10, 20, 30), (200, 210, 220)])
    assert np.array_equal(jbgfilter.decode(two, raw=True), (indices % 2).astype(bool))


def tool_pixels(tool, stream, tmp_path, raw):
    """What jbig decode writes for a stream, read back as decode's arrays; None when it refuses
    it without writing, and whether it failed. A stream cut short is written as decode's
    Error.partial holds it, the lines decoded and the rest white."""
    out = tmp_path / "out.pam"
    out.unlink(missing_ok=True)
    arguments = ["decode", "--keep-partial"] + (["--raw"] if raw else []) + [stream, out]
    failed = tool(*arguments, check=False).returncode != 0
    if not out.exists():
        return None, failed
    return _files.read_image(str(out))[0], failed


STREAMS = sorted(p for p in DATA.rglob("*.jbg"))


@pytest.mark.parametrize("stream", STREAMS, ids=[str(p.relative_to(DATA)) for p in STREAMS])
def test_pixels_equal_those_of_jbig_decode(stream, tool, tmp_path):
    for raw in (False, True):
        expected, tool_failed = tool_pixels(tool, stream, tmp_path, raw)
        try:
            got = jbgfilter.decode(stream, raw=raw)
            failed = False
        except jbgfilter.Error as error:
            got, failed = error.partial, True
        assert failed == tool_failed
        if expected is None:
            assert got is None
            continue
        assert got is not None and got.shape == expected.shape
        assert np.array_equal(got, expected)


def test_every_layer_and_the_size_rule():
    array = _files.read_image(str(SAMPLES / "page_text_2550x1000.pbm"))[0]
    stream = jbgfilter.encode(array, layers=4)
    layers = jbgfilter.info(stream)["layers"]
    assert layers == [(319, 125), (638, 250), (1275, 500), (2550, 1000)]
    for number, size in enumerate(layers):
        assert jbgfilter.decode(stream, layer=number).shape == size[::-1]
        assert jbgfilter.decode(stream, size=size).shape == size[::-1]
    assert np.array_equal(jbgfilter.decode(stream, layer=-1), array)
    assert jbgfilter.decode(stream, size=(600, 240)).shape == (250, 638)
    with pytest.warns(jbgfilter.LayerWarning, match="no layer near 40x40"):
        assert jbgfilter.decode(stream, size=(40, 40)).shape == (125, 319)
    with pytest.raises(ValueError):
        jbgfilter.decode(stream, layer=4)


# A 64 x 1 line in three layers (our encoder refuses layers below 8 lines), written by the shared
# folder's independent encoder, and each layer as its decoder gives it: every layer is one line
# tall, so no requested height tells them apart and only the layer's own size reaches the lower two.
ONE_LINE_LAYERS = bytes.fromhex("0002010000000040000000010000000100000300c378ff02c55e68ff02b4557260ff02")
ONE_LINE_ROWS = [bytes.fromhex("aa52"), bytes.fromhex("a94a5294"), bytes.fromhex("94a5294a5294a529")]


def test_layers_one_line_tall_decode_each():
    assert jbgfilter.info(ONE_LINE_LAYERS)["layers"] == [(16, 1), (32, 1), (64, 1)]
    for number, row in enumerate(ONE_LINE_ROWS):
        expected = np.unpackbits(np.frombuffer(row, np.uint8)).astype(bool)[np.newaxis, :]
        assert np.array_equal(jbgfilter.decode(ONE_LINE_LAYERS, layer=number), expected), number
        assert np.array_equal(jbgfilter.decode(ONE_LINE_LAYERS, size=expected.shape[::-1]), expected), number


def test_bytes_file_objects_and_paths_decode_alike():
    for path in [DATA / "conformance" / "v34_palette_p8.jbg", DATA / "conformance" / "v48_p4_gray_coded.jbg",
                 DATA / "tool" / "v42_yd_all_ones_newlen.jbg", DATA / "conformance" / "v60_d3_lrltwo.jbg"]:
        data = path.read_bytes()
        from_path = jbgfilter.decode(path)
        for source in (data, bytearray(data), memoryview(data), io.BytesIO(data), str(path)):
            assert np.array_equal(jbgfilter.decode(source), from_path)
        assert jbgfilter.info(io.BytesIO(data))["palette"] == jbgfilter.info(path)["palette"]


def test_info_by_name():
    described = jbgfilter.info(DATA / "conformance" / "v60_d3_lrltwo.jbg")
    assert described["options"] and "LRLTWO" in described["options"]
    assert set(described["order"]) <= {"HITOLO", "SEQ", "ILEAVE", "SMID"}
    assert len(described["layers"]) == 4 and described["layers"][-1] == (described["width"], described["height"])
    palette = jbgfilter.info(DATA / "conformance" / "v34_palette_p8.jbg")["palette"]
    assert len(palette) == 256 and all(len(entry) == 3 for entry in palette)
    assert jbgfilter.info(DATA / "conformance" / "v54_p12.jbg")["kind"] == "grey"


@pytest.mark.parametrize("name, status", [
    ("conformance/e01_marker_reserve.jbg", "JbgErrCorrupt"),
    ("conformance/e11_cut_mid_stripe.jbg", "JbgNeedMoreData"),
    ("conformance/e09_abort_after_stripe_2.jbg", "JbgNeedMoreData"),
])
def test_refused_streams_raise_error_with_the_tools_words(name, status, tool, tmp_path):
    with pytest.raises(jbgfilter.Error) as caught:
        jbgfilter.decode(DATA / name)
    error = caught.value
    assert isinstance(error, ValueError)
    assert error.name == status
    printed = tool("decode", "-v", DATA / name, tmp_path / "out.pbm", check=False).stderr.decode()
    assert "(%s)" % error.name in printed
    if status != "JbgNeedMoreData":   # the tool counts the lines of a short stream instead
        assert error.text + " (" + error.name + ")" in printed


def test_a_status_without_a_name_is_told_by_its_number():
    error = jbgfilter.Error(-99)
    assert (error.status, error.name, error.text) == (-99, "unknown status", "failed with status -99")
    assert str(error) == "failed with status -99 (unknown status)"


def test_errors_of_requests_and_files(tmp_path):
    with pytest.raises(jbgfilter.Error) as caught:
        jbgfilter.decode(b"\0" * 40)
    assert caught.value.name == "JbgErrNotJbig" and caught.value.text == "not a JBIG file"
    with pytest.raises(FileNotFoundError):
        jbgfilter.decode(tmp_path / "missing.jbg")
    with pytest.raises(IsADirectoryError):
        jbgfilter.info(tmp_path)
    with pytest.raises(jbgfilter.Error) as caught:
        jbgfilter.encode(np.zeros((7, 30), bool))
    assert caught.value.name == "JbgErrBadParameter" and "8 x 8" in str(caught.value)
    with pytest.raises(TypeError, match="template"):
        jbgfilter.encode(np.zeros((8, 8), bool), template=2)
    with pytest.raises(ValueError):
        jbgfilter.encode(np.full((8, 8), 300, np.uint16), maxval=255)
    with pytest.raises(ValueError):
        jbgfilter.encode(np.zeros((8, 8, 3), np.uint16))


def test_an_existing_file_is_kept_unless_overwrite(tmp_path):
    target = tmp_path / "page.jbg"
    target.write_bytes(b"keep me")
    page = picture(1)
    with pytest.raises(FileExistsError):
        jbgfilter.encode(page, target)
    assert target.read_bytes() == b"keep me"
    jbgfilter.encode(page, target, overwrite=True)
    assert np.array_equal(jbgfilter.decode(target), page)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.jbg"]   # no temporary left
    buffer = io.BytesIO()
    jbgfilter.encode(page, buffer)
    assert buffer.getvalue() == target.read_bytes() == jbgfilter.encode(page)


def test_a_stored_size_below_the_picture():
    page = picture(1, 64, 80)
    stream = jbgfilter.encode(page, layers=1, size=(40, 32))
    assert jbgfilter.decode(stream).shape == (32, 40)


def test_threads_decode_and_encode_the_same_as_one():
    pages = [picture(1, 300, 400) for _ in range(4)] + [picture(8, 120, 90), picture(24, 60, 70)]
    streams = [jbgfilter.encode(p, layers=2) for p in pages]
    results = {}

    def work(k):
        for i, stream in enumerate(streams):
            results[(k, i)] = (jbgfilter.decode(stream), jbgfilter.encode(pages[i], layers=2))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for (k, i), (decoded, encoded) in results.items():
        assert np.array_equal(decoded, pages[i]) and encoded == streams[i]
    assert len(results) == 8 * len(streams)


@pytest.mark.parametrize("width, height, layers", [(15, 15, 2), (16, 16, 2), (64, 64, 4), (100, 100, 4), (90, 40, 3),
                                                   (100, 100, 40)])
def test_layers_are_refused_as_jbig_encode_refuses_them(width, height, layers, tool, tmp_path):
    """What the tool refuses for the picture or the number, encode refuses with the same words
    and leaves nothing behind; a count the picture holds is stored as asked."""
    page = RNG.integers(0, 256, (height, width), dtype=np.uint8)
    source = tmp_path / "page.pgm"
    source.write_bytes(b"P5\n%d %d\n255\n" % (width, height) + page.tobytes())
    run = tool("encode", "--layers", layers, source, tmp_path / "page.jbg", check=False)
    assert run.returncode != 0 and not (tmp_path / "page.jbg").exists()
    told = run.stderr.decode().strip()
    for prefix in ("jbig: %s: " % source, "jbig: --"):
        if told.startswith(prefix):
            told = told[len(prefix):]
    told = told.replace(" (try 'jbig encode --help')", "")
    with pytest.raises(ValueError) as refused:
        jbgfilter.encode(page, dest=tmp_path / "python.jbg", layers=layers)
    assert str(refused.value) == told
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.pgm"]
    most = 1
    while most < 31 and min(width, height) >= 1 << (most + 4):
        most += 1
    assert len(jbgfilter.info(jbgfilter.encode(page, layers=most))["layers"]) == most


def test_size_needs_no_layers():
    page = picture(8, 64, 80)
    stream = jbgfilter.encode(page, size=(40, 32))
    assert jbgfilter.info(stream)["layers"] == [(40, 32)]
    assert stream == jbgfilter.encode(page, layers=1, size=(40, 32))
