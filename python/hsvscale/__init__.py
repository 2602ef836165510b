"""The exact integer HSV saturation and value adjustment of the hsvscale
program, for numpy arrays and Pillow images.

    hsvscale.adjust(a, saturation=0, value=0, normalize=False, *, layout=None, maxval=None, out=None)
    hsvscale.value_range(a, *, layout=None, maxval=None)         # (min, max) in thousandths
    hsvscale.adjust_image(im, saturation=0, value=0, normalize=False)
    hsvscale.dask.adjust(x, ...)                                 # over a dask array's chunks

Every result equals the program's for the same samples and maxval.
"""
import numpy

from ._hsvscale import __version__, adjust, value_range

__all__ = ["__version__", "adjust", "value_range", "adjust_image"]

# Pillow modes whose samples the adjustment takes as they are, and gives back
# in the same mode.
IMAGE_MODES = ("L", "LA", "RGB", "RGBA", "I;16")


def adjust_image(im, saturation=0, value=0, normalize=False):
    """adjust() over a Pillow image of mode L, LA, RGB, RGBA or I;16; a new
    image of the same mode. Other modes are refused: convert them first
    (im.convert("RGB"), or "RGBA" to keep transparency)."""
    from PIL import Image

    if not isinstance(im, Image.Image):
        raise TypeError(f"hsvscale.adjust_image: takes a PIL image, not {type(im).__name__}")
    if im.mode not in IMAGE_MODES:
        raise ValueError(f"hsvscale.adjust_image: mode {im.mode!r} is not one of {', '.join(IMAGE_MODES)}: "
                         f"convert it first, e.g. im.convert('RGB')")
    samples = numpy.asarray(im)
    if im.mode == "I;16":
        # Pillow's I;16 is little-endian, the array's dtype says so.
        samples = samples.astype("=u2", copy=False)
    result = adjust(samples, saturation, value, normalize)
    if im.mode == "I;16":
        result = result.astype("<u2", copy=False)
    return Image.fromarray(result, im.mode)
