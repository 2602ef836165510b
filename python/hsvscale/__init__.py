"""The exact integer HSV adjustment of the hsvscale program (hue rotation,
saturation and value scaling, value stretch), for numpy arrays and Pillow
images.

    hsvscale.adjust(a, saturation=0, value=0, normalize=False, *, hue=0, layout=None, maxval=None, out=None)
    hsvscale.value_range(a, *, layout=None, maxval=None)         # (min, max) in thousandths
    hsvscale.adjust_image(im, saturation=0, value=0, normalize=False, *, hue=0)
    hsvscale.dask.adjust(x, ...)                                 # over a dask array's chunks

Every result equals the program's for the same samples and maxval. A sample
above maxval raises hsvscale.SampleError, a ValueError that says where.
"""
import numpy

from ._hsvscale import SampleError, __version__, adjust, value_range

SampleError.__module__ = __name__

__all__ = ["__version__", "adjust", "value_range", "adjust_image", "SampleError"]

# Pillow modes whose samples the adjustment takes, and gives back in the same
# mode: 8-bit ones, and 16-bit grey in either byte order.
IMAGE_MODES = ("L", "LA", "RGB", "RGBA", "I;16", "I;16L", "I;16B", "I")
_SIXTEEN_BITS = 65535

# For a mode not taken, the conversion that keeps what it holds (or loses
# the least, where every conversion loses something).
_CONVERSIONS = {
    "1": "im.convert('L')",
    "PA": "im.convert('RGBA')",
    "La": "im.convert('LA')",
    "RGBa": "im.convert('RGBA')",
    "RGBX": "im.convert('RGB')",
    "CMYK": "im.convert('RGB')",
    "YCbCr": "im.convert('RGB')",
    "LAB": "im.convert('RGB')",
    "HSV": "im.convert('RGB')",
}

# Entries of im.info that name samples of the image as it was (a colour key,
# a background colour): after the adjustment they would pick other pixels.
_STALE_INFO = ("transparency", "background")


def _advice(im):
    if im.mode == "P":
        return "im.convert('RGBA')" if "transparency" in im.info else "im.convert('RGB')"
    return _CONVERSIONS.get(im.mode)


def adjust_image(im, saturation=0, value=0, normalize=False, *, hue=0):
    """adjust() over a Pillow image; a new image of the same mode and size.

    Modes L, LA, RGB and RGBA are taken at maxval 255; I;16, I;16L and I;16B
    (16-bit grey in either byte order) and I (as Pillow opens a 16-bit grey
    PNG, its samples 0 to 65535) at maxval 65535. Other modes are refused
    with the conversion that keeps their data: im.convert('RGBA') for PA or
    a palette with transparency, im.convert('L') for 1, and so on.

    The result keeps im.info (resolution, ICC profile, EXIF, gamma, text),
    as Pillow's own operations do, but for a colour key ('transparency')
    and a background colour, which name colours the adjustment has
    changed: convert to LA or RGBA first to keep a colour key's
    transparency.
    """
    from PIL import Image

    if not isinstance(im, Image.Image):
        raise TypeError(f"hsvscale.adjust_image: takes a PIL image, not {type(im).__name__}")
    if im.mode not in IMAGE_MODES:
        advice = _advice(im)
        keep = f": convert it first, with {advice}" if advice else ""
        raise ValueError(f"hsvscale.adjust_image: mode {im.mode!r} is not one of {', '.join(IMAGE_MODES)}{keep}")
    samples = numpy.asarray(im)
    given = samples.dtype
    if im.mode == "I":
        if samples.size and (samples.min() < 0 or samples.max() > _SIXTEEN_BITS):
            raise ValueError(f"hsvscale.adjust_image: mode 'I' holds samples {samples.min()} to {samples.max()}, "
                             f"and 16-bit samples are 0 to {_SIXTEEN_BITS}")
        samples = samples.astype(numpy.uint16)
    elif samples.dtype.byteorder == "<" and not samples.dtype.isnative:
        # I;16 and I;16L are little-endian: the library takes the host's
        # order or big-endian (I;16B's) as they lie.
        samples = samples.astype("=u2")
    result = adjust(samples, saturation, value, normalize, hue=hue)
    if im.mode == "I":
        result = result.astype(numpy.int32)
    elif result.dtype.itemsize == 2:
        result = result.astype(given, copy=False)
    adjusted = Image.fromarray(result, im.mode)
    adjusted.info = {key: entry for key, entry in im.info.items() if key not in _STALE_INFO}
    return adjusted
