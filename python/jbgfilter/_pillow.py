"""The JBIG format for Pillow: Image.open reads .jbg files, Image.save writes them.

Modes: one plane "1"; 2 to 8 planes of grey "L" and 12 or 16 planes "I;16" (the stored levels
spread over the mode's range by the grey ramp, as the file's default palette shows them); a
palette other than the grey ramp "P"; 24 planes "RGB"; 32 planes "RGBA". img.info holds what
jbgfilter.info says, with the height (and the layers' sizes) that decoding gives where a NEWLEN
segment lowers the header's. Image.draft(mode, size) picks the smallest stored layer at least as large
as asked, so img.thumbnail() decodes only the layer it needs. img.save(f, "JBIG", layers=4,
size=(w, h)) writes "1", "L", "I;16", "I" (0 to 65535), "P", "RGB" and "RGBA" images; it takes
jbgfilter.encode's coding choices by the same names (template="two", at_max=127, profile="fax",
best=True...), and a wrong one raises as encode raises it.
"""

import mmap
import os

import numpy as np
from PIL import Image, ImageFile, ImagePalette

from . import _api, _choices

FORMAT = "JBIG"
_SUPPORTED_PLANES = set(range(1, 9)) | {12, 16, 24, 32}


def _accept(prefix):
    """The header fields that Pillow's first 16 bytes show, held to what a stream may have."""
    if len(prefix) < 16 or prefix[3] != 0 or prefix[2] not in _SUPPORTED_PLANES or prefix[1] < prefix[0]:
        return False
    width = int.from_bytes(prefix[4:8], "big")
    height = int.from_bytes(prefix[8:12], "big")
    stripe = int.from_bytes(prefix[12:16], "big")
    if width == 0 or height == 0 or (stripe & 0xFFFF) == 0:
        return False
    # A stripe may be taller than the picture (a fax page of 128-line stripes): the height is
    # not compared with it, as the module's own header check does not.
    return not ((prefix[12] or prefix[13]) and stripe != 0xFFFFFFFF)


_VLENGTH = _api._core.OPTION_VLENGTH
_MARKER_LENGTHS = {0x02: 2, 0x03: 2, 0x06: 8}


def _height_after_newlen(data, options, height):
    """The height decoding gives: each NEWLEN met before the stream ends (or an ABORT) lowers the
    header's, as the decoder applies them; one that would raise it makes the stream corrupt, and
    the header's height is kept for the load to fail on. Without VLENGTH no NEWLEN applies."""
    if not options & _VLENGTH:
        return height
    found = height
    at = _api._core.palette_segment_offset(options)
    end = len(data)
    while at + 1 < end:
        if data[at] == 0xFF and data[at + 1] != 0:
            code = data[at + 1]
            if code in _MARKER_LENGTHS:
                at += _MARKER_LENGTHS[code]
            elif code == 0x05 and at + 6 <= end:
                lowered = int.from_bytes(data[at + 2:at + 6], "big")
                if lowered > found:
                    return height
                found = lowered
                at += 6
            elif code == 0x07 and at + 6 <= end:
                at += 6 + int.from_bytes(data[at + 2:at + 6], "big")
            else:
                break   # ABORT, a segment cut off by the end, or no marker at all
            continue
        # Stripe data up to the next marker; 0xFF 0x00 is a stuffed data byte.
        while True:
            at = data.find(b"\xff", at)
            if at < 0 or at + 1 >= end:
                return found
            if data[at + 1] != 0:
                break
            at += 2
    return found


def _recovered_height(source, facts):
    """The height of a header below 0xFFFF that a NEWLEN may lower (fltInfo recovers the larger
    ones itself)."""
    if facts.YD >= 0xFFFF or not facts.options & _VLENGTH:
        return facts.YD
    if isinstance(source, (bytes, bytearray)):
        return _height_after_newlen(source, facts.options, facts.YD)
    with open(source, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        return _height_after_newlen(data, facts.options, facts.YD)


def _mode_of(description):
    kind = description["kind"]
    planes = description["planes"]
    if kind == "bilevel":
        return "1"
    if kind == "grey":
        return "L" if planes <= 8 else "I;16"
    return {"palette": "P", "rgb": "RGB", "rgba": "RGBA"}[kind]


def _set_mode(image, mode):
    # Pillow 10 made `mode` a read-only property over `_mode`.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


def _head(path):
    with open(path, "rb") as file:
        return file.read(_api._HEAD_BYTES)


class JbigImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "JBIG bi-level image"

    def _open(self):
        if not _accept(self.fp.read(16)):
            raise SyntaxError("not a JBIG file")
        # A file Pillow opened by name is decoded from that file; any other stream from its bytes.
        name = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else None
        if name and os.path.isfile(name):
            self._jbig_source = name
        else:
            self.fp.seek(0)
            self._jbig_source = self.fp.read()
        try:
            description = _api.info(self._jbig_source)
        except _api.Error as error:
            raise SyntaxError("not a JBIG file: %s" % error) from error
        facts = _api._Facts(self._jbig_source if isinstance(self._jbig_source, bytes) else _head(self._jbig_source))
        height = _recovered_height(self._jbig_source, facts)
        if height != description["height"]:
            description["height"] = height
            description["layers"] = [(_api._ceil_shift(facts.XD, facts.D - d), _api._ceil_shift(height, facts.D - d))
                                     for d in range(facts.D + 1)]
        self.info.update(description)
        self._jbig_layers = description["layers"]
        mode = _mode_of(description)
        _set_mode(self, mode)
        if mode == "P":
            entries = list(description["palette"][:1 << description["planes"]])
            self.palette = ImagePalette.raw("RGB", bytes(c for entry in entries for c in entry))
        self._select_layer(len(self._jbig_layers) - 1)

    def _select_layer(self, layer):
        self._size = tuple(self._jbig_layers[layer])
        self._jbig_layer = layer
        self.tile = [("jbig", (0, 0) + self._size, 0, (layer, self._jbig_source, self.info["planes"]))]

    def draft(self, mode, size):
        """Picks the smallest stored layer at least `size` in both directions (the full size when
        none is), as reduced decoding does; the mode stays. Returns (mode, box) with the box of
        the full picture in the layer's pixels, or None when no smaller layer is taken."""
        if size is None or len(self.tile) != 1 or getattr(self, "im", None) is not None:
            return None
        full = self._jbig_layers[-1]
        chosen = len(self._jbig_layers) - 1
        for layer, (width, height) in enumerate(self._jbig_layers):
            if width >= size[0] and height >= size[1]:
                chosen = layer
                break
        if chosen == self._jbig_layer:
            return None
        self._select_layer(chosen)
        scale = 1 << (len(self._jbig_layers) - 1 - chosen)
        return self.mode, (0, 0, full[0] / scale, full[1] / scale)


class JbigDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        layer, source, planes = self.args
        raw = self.mode == "P"
        try:
            array = _api.decode(source, layer=layer, raw=raw)
        except _api.Error as error:
            if error.partial is None or not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise OSError("image file is truncated or damaged: %s" % error) from error
            array = error.partial
        height, width = array.shape[:2]
        full_height = self.state.ysize
        if height < full_height:   # a stream that ends early: the rest white
            pad = np.zeros((full_height - height,) + array.shape[1:], array.dtype)
            if array.dtype != np.bool_:
                pad[...] = np.iinfo(array.dtype).max if raw or self.mode != "P" else 0
            array = np.concatenate([array, pad])
        if self.mode == "1":
            data, rawmode = np.packbits(~array, axis=1).tobytes(), "1"
        elif self.mode == "L":
            maxval = (1 << planes) - 1
            data, rawmode = (array.astype(np.uint32) * 255 // maxval).astype(np.uint8).tobytes(), "L"
        elif self.mode == "I;16":
            maxval = (1 << planes) - 1
            data, rawmode = (array.astype(np.uint32) * 65535 // maxval).astype("<u2").tobytes(), "I;16"
        elif self.mode == "P":
            data, rawmode = array.astype(np.uint8).tobytes(), "P"
        else:
            data, rawmode = np.ascontiguousarray(array).tobytes(), self.mode
        self.set_as_raw(data, rawmode)
        return -1, 0


def _save(image, fp, filename):
    options = image.encoderinfo
    layers = options.get("layers", 0)
    size = options.get("size")
    mode = image.mode
    settings = {"layers": layers, "size": size}
    # The coding choices by encode's names; other keywords are Pillow's or another format's and
    # are left alone, as every Pillow format leaves the options it does not know.
    settings.update((name, options[name]) for name in _choices.NAMES if name in options)
    if mode == "1":
        array = ~np.asarray(image, dtype=bool)
    elif mode in ("L", "RGB", "RGBA"):
        array = np.asarray(image, dtype=np.uint8)
    elif mode in ("I;16", "I;16B", "I;16L", "I"):
        array = np.asarray(image)
        if array.size and (array.min() < 0 or array.max() > 65535):
            raise OSError("cannot write mode I as JBIG: samples outside 0 to 65535")
        array = array.astype(np.uint16)
        settings["maxval"] = 65535
    elif mode == "P":
        array = np.asarray(image, dtype=np.uint8)
        values = image.getpalette() or []
        settings["palette"] = [tuple(values[i:i + 3]) for i in range(0, len(values) - 2, 3)] or [(0, 0, 0)]
    else:
        raise OSError("cannot write mode %s as JBIG" % mode)
    try:
        data = _api.encode(array, **settings)
    except _api.Error as error:
        raise OSError("cannot write as JBIG: %s" % error) from error
    fp.write(data)


def register():
    Image.register_open(FORMAT, JbigImageFile, _accept)
    Image.register_save(FORMAT, _save)
    Image.register_extensions(FORMAT, [".jbg", ".jbig"])
    Image.register_mime(FORMAT, "image/jbig")
    Image.register_decoder("jbig", JbigDecoder)
