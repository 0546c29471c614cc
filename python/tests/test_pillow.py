"""The Pillow format: modes by planes and palette, save with layers, draft and thumbnail, info,
and other formats left to Pillow."""

import io

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import jbgfilter

from conftest import DATA, SAMPLES

RNG = np.random.default_rng(7)


@pytest.mark.parametrize("planes, mode, maxval", [
    (1, "1", None), (2, "L", 3), (4, "L", 15), (8, "L", None), (12, "I;16", 4095), (16, "I;16", None),
    (24, "RGB", None), (32, "RGBA", None)])
def test_modes_and_round_trips(planes, mode, maxval, tmp_path):
    shape = (40, 50) if planes not in (24, 32) else (40, 50, planes // 8)
    if planes == 1:
        array = RNG.random(shape) < 0.5
    else:
        top = maxval or (255 if planes in (8, 24, 32) else 65535)
        array = RNG.integers(0, top + 1, shape).astype(np.uint8 if top <= 255 else np.uint16)
    path = tmp_path / "page.jbg"
    jbgfilter.encode(array, path, maxval=maxval)
    with Image.open(path) as image:
        assert image.format == "JBIG" and image.mode == mode and image.size == (50, 40)
        assert image.info["planes"] == planes and image.info["layers"] == [(50, 40)]
        pixels = np.asarray(image)
        if planes == 1:
            assert np.array_equal(pixels, ~array)   # Pillow's "1": True = white
        elif mode in ("L", "I;16"):
            top = (1 << planes) - 1
            full = 255 if mode == "L" else 65535
            assert np.array_equal(pixels.astype(np.int64), array.astype(np.int64) * full // top)
        else:
            assert np.array_equal(pixels, array)
        copy = tmp_path / "copy.jbg"
        image.save(copy, layers=2)
    with Image.open(copy) as again:
        assert again.mode == mode and len(again.info["layers"]) == 2
        assert np.array_equal(np.asarray(again), pixels)


def test_palette_images_open_as_p_and_save_back(tmp_path):
    colours = [(250, 10, 10), (10, 250, 10), (10, 10, 250), (128, 128, 0)]
    indices = RNG.integers(0, 4, (30, 40)).astype(np.uint8)
    path = tmp_path / "palette.jbg"
    jbgfilter.encode(indices, path, palette=colours)
    with Image.open(path) as image:
        assert image.mode == "P"
        assert np.array_equal(np.asarray(image), indices)
        assert np.array_equal(np.asarray(image.convert("RGB")), np.array(colours, np.uint8)[indices])
        image.save(tmp_path / "again.jbg")
    assert jbgfilter.info(tmp_path / "again.jbg")["planes"] == 2
    assert np.array_equal(jbgfilter.decode(tmp_path / "again.jbg", raw=True), indices)


def test_draft_takes_the_smallest_layer_at_least_as_large(tmp_path):
    page = jbgfilter.decode(jbgfilter.encode(np.asarray(Image.open(SAMPLES / "page_text_2550x1000.pbm")) == 0))
    path = tmp_path / "layered.jbg"
    jbgfilter.encode(page, path, layers=4)   # 319x125, 638x250, 1275x500, 2550x1000
    for asked, chosen, box in [((300, 100), (319, 125), (318.75, 125)), ((320, 100), (638, 250), (637.5, 250)),
                               ((638, 250), (638, 250), (637.5, 250)), ((2000, 10), (2550, 1000), None),
                               ((5000, 5000), (2550, 1000), None)]:
        with Image.open(path) as image:
            result = image.draft(None, asked)
            assert image.size == chosen
            assert result == (None if box is None else ("1", (0, 0) + box))
            image.load()
            assert np.array_equal(np.asarray(image) == 0, jbgfilter.decode(path, size=chosen))
    with Image.open(path) as image:
        image.thumbnail((160, 63))   # Pillow drafts twice the size: the 319x125 layer
        assert image.size == (160, 63)
    with Image.open(path) as image:
        image.draft(None, (300, 100))
        assert image.size == (319, 125)


def test_other_formats_stay_pillows(tmp_path):
    png = io.BytesIO()
    Image.new("L", (9, 9), 7).save(png, "PNG")
    png.seek(0)
    with Image.open(png) as image:
        assert image.format == "PNG"
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(b"\0\0\1\0" + b"\0" * 60))   # a header only at first sight
    with Image.open(io.BytesIO((DATA / "conformance" / "v13_600x400_text.jbg").read_bytes())) as image:
        assert image.format == "JBIG" and image.size == (600, 400)


def test_truncated_files_fail_on_load():
    with Image.open(DATA / "conformance" / "e11_cut_mid_stripe.jbg") as image:
        with pytest.raises(OSError, match="truncated"):
            image.load()
