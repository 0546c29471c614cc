"""Image files as the batch converter reads and writes them: PBM, PGM, PPM, PAM (read and
written here) and PNG (through Pillow), with the meaning jbig gives their samples."""

import numpy as np

from . import _api

ENCODE_EXTENSIONS = (".pbm", ".pgm", ".ppm", ".pnm", ".pam", ".png")
DECODE_EXTENSIONS = (".jbg", ".jbig")
FORMATS = ("pbm", "pgm", "ppm", "pnm", "pam", "png")


class FileFormatError(ValueError):
    """An image file that cannot be read, or a picture the format asked for cannot hold."""


# ---------------------------------------------------------------------------------------------
# Reading: an image file as encode()'s array and settings


def _tokens(data, count, start=2):
    """`count` header numbers after the magic, comments skipped; the offset behind the single
    white-space byte that ends the header."""
    values = []
    i = start
    n = len(data)
    while len(values) < count:
        while i < n and (data[i:i + 1].isspace() or data[i:i + 1] == b"#"):
            if data[i:i + 1] == b"#":
                while i < n and data[i:i + 1] not in (b"\n", b"\r"):
                    i += 1
            else:
                i += 1
        j = i
        while j < n and data[j:j + 1].isdigit():
            j += 1
        if j == i:
            raise FileFormatError("bad netpbm header")
        values.append(int(data[i:j]))
        i = j
    if i >= n or not data[i:i + 1].isspace():
        raise FileFormatError("bad netpbm header")
    return values, i + 1


def _samples(data, offset, count, maxval, plain):
    if plain:
        fields = data[offset:].split()
        if len(fields) < count:
            raise FileFormatError("the file ends before its last sample")
        values = np.array([int(f) for f in fields[:count]], dtype=np.int64)
    else:
        wide = maxval > 255
        need = count * (2 if wide else 1)
        if len(data) - offset < need:
            raise FileFormatError("the file ends before its last sample")
        values = np.frombuffer(data, dtype=">u2" if wide else np.uint8, count=count, offset=offset)
    if values.size and int(values.max()) > maxval:
        raise FileFormatError("a sample is over the maxval")
    return values.astype(np.uint16 if maxval > 255 else np.uint8)


def _read_pam(data):
    lines = {}
    i = 3
    while True:
        end = data.find(b"\n", i)
        if end < 0:
            raise FileFormatError("PAM header without ENDHDR")
        line = data[i:end].strip()
        i = end + 1
        if not line or line.startswith(b"#"):
            continue
        if line == b"ENDHDR":
            break
        key, _, value = line.partition(b" ")
        lines[key.decode("ascii", "replace")] = value.strip().decode("ascii", "replace")
    try:
        width, height, depth, maxval = (int(lines[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    except (KeyError, ValueError):
        raise FileFormatError("PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL") from None
    tuple_type = lines.get("TUPLTYPE", "")
    if not 1 <= maxval <= 65535:
        raise FileFormatError("PAM maxval out of range")
    values = _samples(data, i, width * height * depth, maxval, False)
    if tuple_type == "BLACKANDWHITE" and depth == 1 and maxval == 1:
        return values.reshape(height, width) == 0, {}   # 0 is black
    if tuple_type == "GRAYSCALE" and depth == 1:
        return values.reshape(height, width), {"maxval": maxval}
    if tuple_type in ("RGB", "RGB_ALPHA") and depth == (3 if tuple_type == "RGB" else 4):
        if maxval != 255:
            raise FileFormatError("only 8-bit colour (maxval 255) is stored")
        return values.reshape(height, width, depth), {}
    raise FileFormatError("PAM tuple type %r of depth %d is not stored" % (tuple_type, depth))


def _read_png(path):
    from PIL import Image   # Pillow reads PNG; the header says what the samples were

    with open(path, "rb") as file:
        head = file.read(33)
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise FileFormatError("not a PNG file")
    depth, colour_type = head[24], head[25]
    with Image.open(path) as image:
        image.load()
        if colour_type == 0:
            if depth == 1:
                return ~np.asarray(image.convert("1"), dtype=bool), {}
            if depth == 16:
                return np.asarray(image).astype(np.uint16), {"maxval": 65535}
            maxval = (1 << depth) - 1
            levels = np.asarray(image.convert("L"), dtype=np.uint8)
            return (levels // (255 // maxval)).astype(np.uint8), {"maxval": maxval}
        if colour_type == 3:
            values = image.getpalette() or [0, 0, 0]
            palette = [tuple(values[i:i + 3]) for i in range(0, len(values) - 2, 3)]
            return np.asarray(image, dtype=np.uint8), {"palette": palette}
        if colour_type in (2, 6) and depth == 8:
            return np.asarray(image.convert("RGB" if colour_type == 2 else "RGBA"), dtype=np.uint8), {}
    raise FileFormatError("16-bit colour and grey with alpha are not stored")


def read_image(path):
    """An image file as (array, settings) for encode()."""
    if path.lower().endswith(".png"):
        return _read_png(path)
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < 3 or data[:1] != b"P" or data[1:2] not in b"1234567":
        raise FileFormatError("not a netpbm file")
    kind = data[1:2]
    if kind == b"7":
        return _read_pam(data)
    if kind in (b"1", b"4"):
        (width, height), offset = _tokens(data, 2)
        if kind == b"4":
            row = (width + 7) // 8
            if len(data) - offset < row * height:
                raise FileFormatError("the file ends before its last row")
            bits = np.frombuffer(data, np.uint8, row * height, offset).reshape(height, row)
            return np.unpackbits(bits, axis=1)[:, :width].astype(bool), {}
        return _samples(data, offset, width * height, 1, True).reshape(height, width).astype(bool), {}
    (width, height, maxval), offset = _tokens(data, 3)
    if not 1 <= maxval <= 65535:
        raise FileFormatError("maxval out of range")
    plain = kind in (b"2", b"3")
    if kind in (b"2", b"5"):
        return _samples(data, offset, width * height, maxval, plain).reshape(height, width), {"maxval": maxval}
    if maxval != 255:
        raise FileFormatError("only 8-bit colour (maxval 255) is stored")
    return _samples(data, offset, width * height * 3, maxval, plain).reshape(height, width, 3), {}


# ---------------------------------------------------------------------------------------------
# Writing: a decoded picture as the file type that fits, or the one asked for


def natural_format(description):
    """The netpbm type that holds what decode gives for a file that info() describes."""
    return {"bilevel": "pbm", "grey": "pgm", "palette": "ppm", "rgb": "ppm", "rgba": "pam"}[description["kind"]]


def _grey_bytes(levels, maxval):
    return levels.astype(">u2" if maxval > 255 else np.uint8).tobytes()


def write_image(array, description, fmt):
    """The bytes of `array` (as decode gave it for the file `description` describes) as `fmt`."""
    planes = description["planes"]
    kind = "bilevel" if array.dtype == np.bool_ else description["kind"]
    if fmt == "pnm":
        fmt = natural_format(description)
    height, width = array.shape[:2]
    size = b"%d %d\n" % (width, height)
    maxval = (1 << planes) - 1 if kind == "grey" else 255
    if fmt == "png":
        return _write_png(array, kind, planes)
    if fmt == "pbm":
        if kind != "bilevel":
            raise FileFormatError("a PBM holds one plane of black and white only")
        return b"P4\n" + size + np.packbits(array, axis=1).tobytes()
    if fmt == "pgm":
        if kind == "bilevel":
            return b"P5\n" + size + b"1\n" + (~array).astype(np.uint8).tobytes()
        if kind != "grey":
            raise FileFormatError("a PGM holds grey only")
        return b"P5\n" + size + b"%d\n" % maxval + _grey_bytes(array, maxval)
    if fmt == "ppm":
        if array.ndim != 3 or array.shape[2] != 3:
            raise FileFormatError("a PPM holds colour without alpha only")
        return b"P6\n" + size + b"255\n" + array.tobytes()
    if fmt == "pam":
        if kind == "bilevel":
            depth, tuple_type, body, maxval = 1, "BLACKANDWHITE", (~array).astype(np.uint8).tobytes(), 1
        elif kind == "grey":
            depth, tuple_type, body = 1, "GRAYSCALE" if maxval > 1 else "BLACKANDWHITE", _grey_bytes(array, maxval)
        else:
            depth = array.shape[2]
            tuple_type, body = ("RGB" if depth == 3 else "RGB_ALPHA"), array.tobytes()
        header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
            width, height, depth, maxval, tuple_type)
        return header.encode("ascii") + body
    raise FileFormatError("unknown format %r" % fmt)


def _write_png(array, kind, planes):
    import io

    from PIL import Image

    if kind == "bilevel":
        image = Image.fromarray(~array)
    elif kind == "grey":
        maxval = (1 << planes) - 1
        if planes > 8:
            image = Image.fromarray((array.astype(np.uint32) * 65535 // maxval).astype(np.uint16), "I;16")
        else:
            image = Image.fromarray((array.astype(np.uint32) * 255 // maxval).astype(np.uint8), "L")
    else:
        image = Image.fromarray(np.ascontiguousarray(array))
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def decode_to(path, fmt):
    """A JBIG file as the bytes of an image file of `fmt` (None: the netpbm type that fits), and
    the extension it goes by."""
    description = _api.info(path)
    fmt = fmt or natural_format(description)
    if fmt == "pnm":
        fmt = natural_format(description)
    return write_image(_api.decode(path), description, fmt), "." + fmt

