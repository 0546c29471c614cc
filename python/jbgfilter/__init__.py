"""JBIG images as numpy arrays, through the jbgfilter filter module.

    import jbgfilter
    page = jbgfilter.decode("page.jbg")          # bool array, True = black
    jbgfilter.encode(page, "copy.jbg", layers=4)
    jbgfilter.encode(page, "fax.jbg", profile="fax", template="two")   # jbig encode's choices
    jbgfilter.info("page.jbg")["layer_sizes"]    # [[319, 125], ..., [2550, 1000]], as jbig info --json

Importing the package registers the JBIG format with Pillow when Pillow is installed, so that
PIL.Image.open reads .jbg files and Image.save writes them. `python3 -m jbgfilter.batch` converts
folder trees on a Dask cluster.
"""

from ._api import MAX_IMAGE_BYTES, Error, LayerWarning, decode, encode, info
from . import _core
from ._version import __version__

__all__ = ["Error", "LayerWarning", "decode", "encode", "info", "set_memory_limit", "MAX_IMAGE_BYTES",
           "__version__"]

# The module's own allocations are capped for the whole process, as the jbig tool caps them, so
# that a hostile header cannot make it ask for more than a machine has.
_DEFAULT_MODULE_MEMORY = 4 << 30
if _core.memory_limit() == 0:
    _core.set_memory_limit(_DEFAULT_MODULE_MEMORY)


def set_memory_limit(size):
    """Caps what the filter module may hold at once, in bytes, for the whole process (all
    threads together); 0 removes the cap. The default is 4 GiB."""
    _core.set_memory_limit(int(size))


try:
    from . import _pillow
except ImportError:   # Pillow is optional
    _pillow = None
else:
    _pillow.register()
