"""info, decode and encode: JBIG files to numpy arrays and back through the filter module."""

import errno
import os
import stat
import tempfile
import warnings

import numpy as np

from . import _choices, _core

#: The largest array decode makes, in bytes; a stream that declares a larger picture is refused
#: with JbgErrNoMemory before anything is decoded. Raise it for pictures larger than 1 GiB.
MAX_IMAGE_BYTES = 1 << 30

#: The most bytes read from a FIFO, a pipe or a device named as a source, which is read whole
#: before it is decoded (a regular file is read where it lies).
MAX_STREAM_BYTES = 1 << 30

# The bytes that hold the header, a private table and the largest palette segment behind them.
_HEAD_BYTES = _core.STREAM_FACTS_BYTES

_JBG_ERR_NO_MEMORY = _core.ERR_NO_MEMORY
_JBG_ERR_BAD_PARAMETER = _core.ERR_BAD_PARAMETER


class Error(ValueError):
    """A stream or a request the filter module refuses.

    status: the module's status code; name: its name ("JbgErrCorrupt"); text: what the jbig tool
    prints for it ("corrupt stream"); detail: more about this failure, or None; partial: for a
    stream that ends early (JbgNeedMoreData), the array of the lines decoded up to then (the
    missing ones white), else None.
    """

    def __init__(self, status, detail=None, partial=None):
        self.status = status
        self.name = _core.status_name(status)
        self.text = _core.status_text(status)
        self.detail = detail
        self.partial = partial
        message = "%s (%s)" % (self.text, self.name)
        if detail:
            message += ": " + detail
        super().__init__(message)


class LayerWarning(UserWarning):
    """decode(size=...) found no stored layer near the size asked and decoded another."""


def _read_stream(file, name):
    """The bytes of a stream opened by name, up to MAX_STREAM_BYTES."""
    chunks = []
    total = 0
    while True:
        chunk = file.read(min(1 << 20, MAX_STREAM_BYTES + 1 - total))
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)
        total += len(chunk)
        if total > MAX_STREAM_BYTES:
            raise Error(_JBG_ERR_NO_MEMORY, "%s gives more than %d bytes (MAX_STREAM_BYTES)"
                        % (os.fsdecode(name), MAX_STREAM_BYTES))


class _Source:
    """A source as the kernel opens it: the path itself, or a temporary file of the bytes."""

    def __init__(self, source):
        self._temporary = None
        if isinstance(source, (str, os.PathLike)):
            with open(source, "rb") as file:   # OSError as Python's own I/O raises it
                mode = os.fstat(file.fileno()).st_mode
                if stat.S_ISREG(mode):
                    self.path = os.fsencode(source)
                    self.head = file.read(_HEAD_BYTES)
                    self.size = os.fstat(file.fileno()).st_size
                    return
                # A FIFO, a pipe or a device gives its bytes once: the module, opening the name
                # again, would wait for another writer or read what follows.
                data = _read_stream(file, source)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            data = bytes(source)
        elif hasattr(source, "read"):
            data = source.read()
            if not isinstance(data, (bytes, bytearray, memoryview)):
                raise TypeError("the file object must be opened in binary mode")
            data = bytes(data)
        else:
            raise TypeError("source must be a path, bytes or a binary file object, not %s" % type(source).__name__)
        descriptor, name = tempfile.mkstemp(prefix="jbgfilter-", suffix=".jbg")
        self._temporary = name
        try:
            with os.fdopen(descriptor, "wb") as file:
                file.write(data)
        except BaseException:
            self.close()
            raise
        self.path = os.fsencode(name)
        self.head = data[:_HEAD_BYTES]
        self.size = len(data)

    def close(self):
        if self._temporary is not None:
            try:
                os.unlink(self._temporary)
            except FileNotFoundError:
                pass
            self._temporary = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


_ceil_shift = _core.ceil_shift


class _Facts:
    """The header fields and the palette segment behind the header (or behind the private
    prediction table), as the extension reads them from the bytes."""

    def __init__(self, head):
        facts = _core.stream_facts(bytes(head))
        if facts is None:
            raise Error(_core.ERR_READ)   # the module has described it, so this cannot happen
        self.__dict__.update(facts)

    def palette_applied(self):
        """The palette decode applies: a segment's, for up to 8 planes, unless it is black and
        white (one plane) or the grey ramp."""
        entries = self.palette
        P = self.P
        if not entries or P > 8:
            return None
        if P == 1:
            if len(entries) < 2 or {entries[0], entries[1]} == {(0, 0, 0), (255, 255, 255)}:
                return None
        else:
            count = 1 << P
            ramp = [(i * 255 // (count - 1),) * 3 for i in range(count)]
            if len(entries) < 2 or all(e == r for e, r in zip(entries, ramp)):
                return None
        table = list(entries[:1 << P]) + [(0, 0, 0)] * max(0, (1 << P) - len(entries))
        return table


def _kind(facts, raw=False):
    if not raw and facts.palette_applied() is not None:
        return "palette"
    if facts.P == 1:
        return "bilevel"
    if facts.P <= 16:
        return "grey"
    return "rgb" if facts.P == 24 else "rgba"


def _describe(source):
    description = _core.describe(source.path)
    if description["status"] != _core.OK:
        raise Error(description["status"])
    facts = _Facts(source.head)
    layers = description["layers"]
    if layers is None or len(layers) != facts.D + 1:
        # fltEnumDimensions refuses a file that does not end with a stripe end; the header tells.
        layers = [(_ceil_shift(facts.XD, facts.D - d), _ceil_shift(description["height"], facts.D - d))
                  for d in range(facts.D + 1)]
    return description, facts, [tuple(size) for size in layers]


class _LayerCount(int):
    """info()["layers"]: the number of layers, as jbig info --json gives it. Until the next
    release it also answers as the list of sizes that info() gave under this key before (index,
    iterate, len, compare with a list); layer_sizes is that list from now on."""

    def __new__(cls, sizes):
        count = int.__new__(cls, len(sizes))
        count._sizes = [tuple(size) for size in sizes]
        return count

    def __getitem__(self, index):
        return self._sizes[index]

    def __iter__(self):
        return iter(self._sizes)

    def __len__(self):
        return len(self._sizes)

    def __eq__(self, other):
        if isinstance(other, (list, tuple)):
            return self._sizes == [tuple(size) for size in other]
        return int.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = int.__hash__

    def __reduce__(self):
        return (_LayerCount, (self._sizes,))


class _NameList(str):
    """info()["order"] and ["options"]: the set bits' names in one string ("none" for none), as
    jbig info --json gives them. Until the next release they also answer as the list of names
    that info() gave before: `in`, iterating, indexing and len go by names, and the value equals
    that list."""

    def __new__(cls, names):
        text = str.__new__(cls, " ".join(names) or "none")
        text._names = list(names)
        return text

    def __contains__(self, name):
        return name in self._names

    def __iter__(self):
        return iter(self._names)

    def __getitem__(self, index):
        return self._names[index]

    def __len__(self):
        return len(self._names)

    def __eq__(self, other):
        if isinstance(other, (list, tuple)):
            return self._names == list(other)
        return str.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = str.__hash__

    def __reduce__(self):
        return (_NameList, (self._names,))


class _Palette(dict):
    """info()["palette"]: {"entries": ..., "order_code": ...} of the palette segment, as jbig
    info --json gives it. Until the next release it also answers as the list of RGB tuples that
    info() gave before (indexing by number or slice, iterating, len, comparing with a list);
    palette_colors is that list from now on."""

    def __init__(self, entries, order_code, colors):
        dict.__init__(self, entries=entries, order_code=order_code)
        self._colors = list(colors)

    def __getitem__(self, key):
        if isinstance(key, (int, slice)):
            return self._colors[key]
        return dict.__getitem__(self, key)

    def __iter__(self):
        return iter(self._colors)

    def __len__(self):
        return len(self._colors)

    def __eq__(self, other):
        if isinstance(other, (list, tuple)):
            return self._colors == [tuple(color) for color in other]
        if isinstance(other, _Palette):
            return dict.__eq__(self, other) and self._colors == other._colors
        return dict.__eq__(self, other)

    def __ne__(self, other):
        equal = self.__eq__(other)
        return equal if equal is NotImplemented else not equal

    __hash__ = None

    def __reduce__(self):
        return (_Palette, (dict.__getitem__(self, "entries"), dict.__getitem__(self, "order_code"), self._colors))


def info(source):
    """What a JBIG file holds, from its header, without decoding it.

    source: a path, bytes, or a binary file object (read to its end).
    Returns a dict with the keys and values of `jbig info --json` (the README's "What jbig info
    --json and jbgfilter.info() tell" lists them): file (the path, None for bytes and file
    objects), width, height, planes, layers (how many), layer_sizes ([width, height] of each, the
    smallest first), layer_sizes_from_header, lowest_layer, stripe_height, stripes, order and
    options (the set bits' names, space-separated, "none" for none), mx, my, palette
    ({"entries", "order_code"} of the palette segment, or None), bytes, bits_per_pixel and, for a
    height told at the end, height_recovered; and the package's own: kind (what decode gives:
    "bilevel", "grey", "palette", "rgb" or "rgba") and palette_colors (the segment's RGB tuples,
    or None). Kept until the next release: stripe_lines (stripe_height), and layers, order,
    options and palette also answer as the lists they were (see _LayerCount, _NameList, _Palette).
    Raises Error for a stream the module refuses, OSError for a file that cannot be read.
    """
    with _Source(source) as opened:
        description, facts, layers = _describe(opened)
        enumerated = description["layers"]
        width, height = description["width"], description["height"]
        pixels = width * height
        described = {
            "file": os.fspath(source) if isinstance(source, (str, os.PathLike)) else None,
            "width": width,
            "height": height,
            "planes": facts.P,
            "layers": _LayerCount(layers),
            "layer_sizes": [list(size) for size in layers],
            "layer_sizes_from_header": enumerated is None or len(enumerated) != facts.D + 1,
            "lowest_layer": facts.DL,
            "stripe_height": facts.L0,
            "stripes": 0 if facts.L0 == 0 else -(-layers[0][1] // facts.L0),
            "order": _NameList(facts.order_names),
            "options": _NameList(facts.option_names),
            "mx": facts.MX,
            "my": facts.MY,
            "palette": None,
            "bytes": opened.size,
            # The tool's four decimals, so that both give the same number.
            "bits_per_pixel": float("%.4f" % (opened.size * 8 / pixels if pixels > 0 else 0.0)),
        }
        if facts.YD >= 0xFFFF:
            described["height_recovered"] = height
        if facts.palette is not None:
            described["palette"] = _Palette(facts.palette_entries, facts.palette_order_code, facts.palette)
        described["kind"] = _kind(facts)
        described["palette_colors"] = facts.palette
        described["stripe_lines"] = facts.L0
        return described


def _size_name(size):
    return "%dx%d" % tuple(size)


def _layer_for_size(opened, facts, layers, size):
    """The layer decode(size=...) takes, as jbig decode --size does: a stored layer of that very
    size (one that a requested height can reach, where two have it), else the one the module
    picks for the size; a warning when it is far from the size asked."""
    width, height = (int(side) for side in size)
    if width < 1 or height < 1:
        raise ValueError("size wants a width and a height of 1 or more")
    exact = [d for d, layer in enumerate(layers) if layer == (width, height)]
    for d in exact:
        if _request_height(facts, layers, d, opened) != 0:
            return d
    if exact:
        return exact[0]
    target = facts.D
    if facts.D != 0:
        chosen = _core.describe(opened.path, width, height)
        if chosen["status"] != _core.OK:
            raise Error(chosen["status"])
        for d, layer in enumerate(layers):
            if layer == (chosen["width"], chosen["height"]):
                target = d
    near = all(2 * side >= asked and side <= 2 * asked for side, asked in zip(layers[target], (width, height)))
    if not near:
        warnings.warn("no layer near %s; decoded %s (the file's layers: %s)"
                      % (_size_name((width, height)), _size_name(layers[target]),
                         ", ".join(_size_name(layer) for layer in layers)), LayerWarning, stacklevel=3)
    return target


def _request_height(facts, layers, target, opened):
    """The height to ask the module for so that it decodes layer `target`; 0 when none does."""
    if facts.D == 0:
        return layers[0][1]
    # The load recovers every height of 0xFFFF or more from a NEWLEN, as fltInfo does, before it
    # sets the decoder up; the rule meets the height the decoder sees.
    if facts.YD >= 0xFFFF:
        rule_height = _core.describe(opened.path)["height"]
    else:
        rule_height = facts.YD
    height = _core.height_for_layer(rule_height, facts.D, target)
    if height == 0 and layers.count(layers[target]) == 1:
        # No height reaches it by the rule (every layer one line tall, say), but a bitmap of
        # exactly one layer's size is loaded at that layer.
        height = layers[target][1]
    return height


_BYTES_PER_SAMPLE = {"bilevel": 1, "grey": 1, "palette": 3, "rgb": 3, "rgba": 4}


def decode(source, size=None, layer=None, raw=False):
    """Decodes a JBIG file into a numpy array.

    source: a path, bytes, or a binary file object; bytes, file objects and the paths of FIFOs,
    pipes and devices (read once, at most MAX_STREAM_BYTES) are decoded exactly as a file of
    those bytes would be.
    size: (width, height): the layer that jbig decode --size picks for it (a stored layer of that
    size, else the smallest at least as large; a LayerWarning when none is near). layer: a layer
    by number, 0 the smallest, -1 the full size. Neither: the full size.
    raw: the stored values even where the file's palette is not the grey ramp.
    Returns: one plane, bool (True = black); 2 to 8 planes, uint8; 12 and 16 planes, uint16 (the
    stored values: grey levels of maximum 2**planes - 1, or palette indices); 24 planes, uint8 of
    shape (h, w, 3); 32 planes, (h, w, 4); a palette other than the grey ramp applied, uint8
    (h, w, 3).
    Raises Error for a stream the module refuses, or one that ends before its last line (status
    JbgNeedMoreData, with the lines decoded in .partial); OSError for a file that cannot be read.
    """
    if size is not None and layer is not None:
        raise ValueError("give size or layer, not both")
    with _Source(source) as opened:
        _, facts, layers = _describe(opened)
        if layer is not None:
            if not isinstance(layer, (int, np.integer)) or isinstance(layer, bool):
                raise TypeError("layer must be an integer")
            target = int(layer)
            if target < 0:
                target += len(layers)
            if not 0 <= target < len(layers):
                raise ValueError("layer %d is not in the file's layers 0..%d" % (layer, len(layers) - 1))
        elif size is not None:
            target = _layer_for_size(opened, facts, layers, size)
        else:
            target = facts.D
        request_height = _request_height(facts, layers, target, opened)
        if request_height == 0:
            raise Error(_JBG_ERR_BAD_PARAMETER, "no requested height reaches layer %d" % target)
        width, height = layers[target]
        kind = _kind(facts, raw)
        sample_bytes = _BYTES_PER_SAMPLE.get(kind, 2 if facts.P > 8 else 1)
        if kind == "grey" and facts.P > 8:
            sample_bytes = 2
        needed = width * height * sample_bytes
        if needed > MAX_IMAGE_BYTES:
            raise Error(_JBG_ERR_NO_MEMORY, "the picture needs %d bytes, over jbgfilter.MAX_IMAGE_BYTES (%d)"
                        % (needed, MAX_IMAGE_BYTES))
        table = None
        if kind == "palette":
            table = bytes(channel for entry in facts.palette_applied() for channel in entry)
        result = _core.decode_file(opened.path, width, height, request_height, facts.P, table)
        status = result[0]
        if status != _core.OK:
            raise Error(status)
        _, array, delivered, final_height, complete = result
        array = array[:final_height]
        if not complete:
            raise Error(_core.NEED_MORE_DATA, "%d of %d lines decoded" % (delivered, height), partial=array)
        return array


# ---------------------------------------------------------------------------------------------
# Encoding

_KIND_BILEVEL, _KIND_GREY_TO_BILEVEL, _KIND_VALUES, _KIND_COLOUR = range(4)
_WHITE_BLACK = bytes((255, 255, 255, 0, 0, 0, 0, 0))   # 0 = white, 1 = black


def _planes_for_maxval(maxval):
    for planes in (2, 3, 4, 5, 6, 7, 8, 12, 16):
        if maxval <= (1 << planes) - 1:
            return planes
    raise ValueError("maxval %d is over 65535" % maxval)


def _grey_ramp(planes):
    count = 1 << planes
    return bytes(b for i in range(count) for b in (i * 255 // (count - 1),) * 3 + (0,))


def _is_black_and_white(entries):
    return len(entries) < 2 or {tuple(entries[0]), tuple(entries[1])} == {(0, 0, 0), (255, 255, 255)}


def _plan(array, maxval, palette):
    """How an array becomes planes, by the tool's plane choice: (array as coded, kind, planes,
    maxval, palette bytes, whether the bits are the indices themselves)."""
    if array.ndim == 3:
        if array.dtype != np.uint8 or array.shape[2] not in (3, 4):
            raise ValueError("colour arrays are uint8 of shape (h, w, 3) or (h, w, 4)")
        if palette is not None:
            raise ValueError("a palette goes with an array of indices")
        return array, _KIND_COLOUR, 8 * array.shape[2], 255, None, False
    if array.ndim != 2:
        raise ValueError("the array must have the shape (h, w), (h, w, 3) or (h, w, 4)")
    if array.dtype == np.bool_:
        if palette is not None:
            raise ValueError("a palette goes with an array of integer indices")
        return array.view(np.uint8), _KIND_BILEVEL, 1, 1, _WHITE_BLACK, False
    if not np.issubdtype(array.dtype, np.integer):
        raise ValueError("arrays are bool, integer, or uint8 colour, not %s" % array.dtype)
    low = int(array.min()) if array.size else 0
    high = int(array.max()) if array.size else 0
    if low < 0:
        raise ValueError("samples must not be negative")
    if palette is not None:
        entries = [tuple(int(c) for c in entry) for entry in palette]
        if not 1 <= len(entries) <= 256 or any(len(e) != 3 or not all(0 <= c <= 255 for c in e) for e in entries):
            raise ValueError("palette wants 1 to 256 (red, green, blue) tuples of 0 to 255")
        if high >= len(entries):
            raise ValueError("index %d is outside the palette of %d colours" % (high, len(entries)))
        planes = max(1, high.bit_length())   # the bits of the largest index used
        colours = entries[:1 << planes] + [(0, 0, 0)] * max(0, (1 << planes) - len(entries))
        table = bytes(b for entry in colours for b in entry + (0,))
        keep = planes == 1 and not _is_black_and_white(colours)
        return array.astype(np.uint8, copy=False), _KIND_VALUES, planes, 255, table, keep
    if maxval is None:
        if array.dtype.itemsize == 1:
            maxval = 255
        elif array.dtype.itemsize == 2:
            maxval = 65535
        else:
            raise ValueError("give maxval for an array of %s" % array.dtype)
    maxval = int(maxval)
    if not 1 <= maxval <= 65535:
        raise ValueError("maxval must be 1 to 65535")
    if high > maxval:
        raise ValueError("sample %d is over maxval %d" % (high, maxval))
    coded = array.astype(np.uint8 if maxval <= 255 else np.uint16, copy=False)
    # Grey of only black and white (or of two levels) loses nothing as one plane, 0 = black.
    if maxval == 1 or not np.any((coded != 0) & (coded != maxval)):
        return coded, _KIND_GREY_TO_BILEVEL, 1, maxval, _WHITE_BLACK, False
    planes = _planes_for_maxval(maxval)
    return coded, _KIND_VALUES, planes, maxval, _grey_ramp(planes) if planes <= 8 else None, False


def _save_message(status, coded, planes, layers, size, fields):
    """What a refused save says beyond its status: which of the request's facts the module
    refused, told as jbig encode tells it."""
    if status != _JBG_ERR_BAD_PARAMETER:
        return None
    if fields is not None and fields.get("profile") == _choices.PROFILE_FAX and planes > 1:
        return "profile='fax' codes one plane: this picture has %d" % planes
    width, height = (coded.shape[1], coded.shape[0]) if size is None or not all(size) else size
    halvings = max(layers - 1, 0)
    if fields is None or min(_ceil_shift(width, halvings), _ceil_shift(height, halvings)) < 8:
        return "the image is too small for the chosen layers: the lowest layer needs 8 x 8 pixels"
    return "the module refuses these coding choices"


#: The most layers encode stores, as jbig encode --layers takes them.
MAX_LAYERS = 31


def _stored_layers_shortfall(width, height, stored, asked):
    """Why a width x height picture holds `stored` layers, not the `asked` ones, in jbig
    encode's words: each layer below the top halves the one above, and the lowest keeps 8
    pixels a side."""
    return ("a %dx%d picture takes %d %s at most, not the %d asked for: n layers need a smaller side of at "
            "least 2^(n+3) pixels (%d for %d)" % (width, height, stored, "layer" if stored == 1 else "layers",
                                                   asked, 1 << (asked + 3), asked))


def _save(path, coded, plan, layers, size, fields):
    _, kind, planes, maxval, table, keep = plan
    width, height = (0, 0) if size is None else (int(size[0]), int(size[1]))
    if width < 0 or height < 0:
        raise ValueError("size wants a width and a height of 0 or more")
    status, _ = _core.encode_file(path, coded, kind, planes, maxval, table, keep, layers, width, height, fields)
    if status != _core.OK:
        raise Error(status, _save_message(status, coded, planes, layers, (width, height), fields))
    # The module stores fewer layers than asked where the picture is too small for them; that
    # stream is refused, as jbig encode fails such a file, rather than handed back as asked.
    if layers > 1:
        with open(path, "rb") as file:
            stored = file.read(2)[1] + 1
        if stored < layers:
            raise ValueError(_stored_layers_shortfall(coded.shape[1], coded.shape[0], stored, layers))


def _encode_bytes(coded, plan, layers, size, fields):
    descriptor, name = tempfile.mkstemp(prefix="jbgfilter-", suffix=".jbg")
    os.close(descriptor)
    try:
        _save(os.fsencode(name), coded, plan, layers, size, fields)
        with open(name, "rb") as file:
            return file.read()
    finally:
        os.unlink(name)


def _is_stream(target):
    """Whether `target`, links followed, is a FIFO or a device: a name to write through, which a
    rename would replace with a regular file."""
    try:
        mode = os.stat(target).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def _write_in_place(target, data):
    # A FIFO waits here for its reader.
    descriptor = os.open(target, os.O_WRONLY | os.O_NOCTTY | getattr(os, "O_CLOEXEC", 0))
    with open(descriptor, "wb") as file:
        file.write(data)


def fit_name(directory, name, around):
    """`name` cut (at a character's start) so that `around` more bytes still fit a file name in
    `directory`, as temporary names beside an output need."""
    try:
        room = os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        room = 255
    if room <= 0:
        room = 255
    encoded = os.fsencode(name)
    if room <= around or len(encoded) <= room - around:
        return name
    cut = room - around
    while cut > 0 and encoded[cut] & 0xC0 == 0x80:
        cut -= 1
    return os.fsdecode(encoded[:cut])


def encode(array, dest=None, layers=0, size=None, overwrite=False, maxval=None, palette=None, **choices):
    """Encodes a numpy array as a JBIG file.

    array: bool (h, w), bi-level, True = black; integers (h, w), grey levels of 0 to maxval
    (default 255 for 8-bit and 65535 for 16-bit types), given the fewest planes that hold them
    as jbig encode does (only 0 and maxval: one plane); with palette (1 to 256 RGB tuples),
    indices into it, in as many planes as the largest index needs; uint8 (h, w, 3) or
    (h, w, 4), colour in 24 or 32 planes.
    dest: None to return the file's bytes; a path, written atomically (an existing file is
    refused with FileExistsError unless overwrite=True; a FIFO or a device, with overwrite=True,
    is written into as it stands); or a binary file object.
    layers: resolution layers to store, 0 to 31 (0 or 1: one layer, none below the full size);
      n layers need a smaller side of at least 2^(n+3) pixels, and asking for more than the
      picture takes raises ValueError naming the most it takes, as jbig encode fails the file.
    size: (width, height), the size to store the picture at (a smaller one is lossy).
    choices: the coding choices of jbig encode, by name (None or left out: the module's own):
      template: "two" or "three" (the default), the context template's lines;
      stripe_lines: lines per stripe of the lowest layer, 1 to 65535;
      at_max: 0 to 127, how far left the adaptive template pixel may move (default 8);
      typical_prediction: True (default) or False;
      deterministic_prediction: True or False, with layers=2 or more only (True writes the
        prediction table into the file);
      order: the stripe order, a string like "ileave,smid" (the default; names ileave, smid,
        seq, hitolo or none) or the order bits;
      height_at_end: True for one layer: the header leaves the height open and a NEWLEN segment
        in front of the last stripe tells it;
      profile: "fax", the single-progression stream fax receivers take (one plane, one layer,
        order 0, 128-line stripes, no palette segment), with template, at_max,
        typical_prediction and height_at_end;
      best: True to try both templates, at_max 0 to 127 and typical prediction on and off
        (those not given) and keep the smallest stream; slower.
    Raises TypeError for a setting encode does not take or a value of the wrong type;
    ValueError for a value out of range or a combination jbig encode refuses, naming the rule;
    Error when the module refuses (an image below 8 pixels a side for its layers, profile="fax"
    for more than one plane).
    """
    if not isinstance(layers, (int, np.integer)) or isinstance(layers, bool):
        raise ValueError("layers: %r is not a whole number" % (layers,))
    if not 0 <= layers <= MAX_LAYERS:
        raise ValueError("layers: '%d' is not in 0..%d" % (layers, MAX_LAYERS))
    # The reduced size is reached by halvings below the top layer: the default one layer is that,
    # as jbig encode --size takes it.
    if size is not None and layers == 0:
        layers = 1
    fields = _choices.settings(choices, int(layers))
    array = np.asarray(array)
    if array.ndim >= 2 and (array.shape[0] > 0xFFFFFFFF or array.shape[1] > 0xFFFFFFFF):
        raise ValueError("the picture is too large")
    plan = _plan(array, maxval, palette)
    coded = np.ascontiguousarray(plan[0])

    if dest is None or hasattr(dest, "write"):
        data = _encode_bytes(coded, plan, int(layers), size, fields)
        if dest is None:
            return data
        dest.write(data)
        return None

    target = os.fspath(dest)
    if not overwrite and os.path.lexists(target):
        raise FileExistsError(errno.EEXIST, "exists (give overwrite=True to replace it)", target)
    if _is_stream(target):
        _write_in_place(target, _encode_bytes(coded, plan, int(layers), size, fields))
        return None
    directory = os.path.dirname(os.path.abspath(target))
    # mkstemp puts 8 characters behind the prefix.
    prefix = "." + fit_name(directory, os.path.basename(target), 10) + "."
    descriptor, name = tempfile.mkstemp(prefix=prefix, dir=directory)
    os.close(descriptor)
    try:
        _save(os.fsencode(name), coded, plan, int(layers), size, fields)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(name, 0o666 & ~mask)
        if not overwrite and os.path.lexists(target):
            raise FileExistsError(errno.EEXIST, "exists (give overwrite=True to replace it)", target)
        os.replace(name, target)
    except BaseException:
        try:
            os.unlink(name)
        except FileNotFoundError:
            pass
        raise
    return None
