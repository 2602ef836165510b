"""The exact integer HSV adjustment of the hsvscale program (hue rotation,
saturation and value scaling, value stretch), for numpy arrays and Pillow
images.

    hsvscale.adjust(a, saturation=0, value=0, normalize=False, *, hue=0, fine=False, layout=None, maxval=None,
                    out=None)
    hsvscale.value_range(a, *, layout=None, maxval=None, fine=False)  # (min, max) in thousandths
    hsvscale.adjust_image(im, saturation=0, value=0, normalize=False, *, hue=0, fine=False)
    hsvscale.dask.adjust(x, ...)                                 # over a dask array's chunks
    python3 -m hsvscale -saturation 30 photo.png vivid.png       # any file Pillow reads

Every result equals the program's for the same samples and maxval. A sample
above maxval raises hsvscale.SampleError, a ValueError that says where.
"""
import sys

import numpy

from . import _hsvscale
from ._hsvscale import SampleError, __version__
from ._settings import takes_settings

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


@takes_settings("a", after=(("layout", None), ("maxval", None), ("out", None)))
def adjust(a, settings, layout, maxval, out):
    """Rotates the hue and scales the saturation and value of every pixel of
    `a`, exactly as the hsvscale program does, and returns the result (`out`
    itself when given).

    a: uint8 or uint16 array shaped (H, W), (H, W, 1), (H, W, 2), (H, W, 3)
       or (H, W, 4), or a batch of images (N, H, W, C), each adjusted on its
       own; any strides. uint16 in the host's byte order or big-endian
       (">u2", as image files hold it); the result has a's dtype. Empty
       arrays give empty results. A masked array is refused (TypeError),
       since its mask would be ignored: numpy.ma.getdata(a) adjusts every
       sample. A Pillow image is taken as numpy.asarray takes it in modes
       whose samples are the channels (L, LA, RGB, RGBA, 16-bit grey); others
       are refused (adjust_image converts them, or says how).
    saturation, value: percent changes, as the program's -saturation and
       -value: 30 is 130 %, -100 or less is none. Integers (numpy's too),
       not bools.
    normalize: False; True to stretch value over each image's own range
       first; or a (min, max) range in thousandths to stretch over instead
       (values outside it clamp to 0 and 1000; a range with min == max
       leaves every value as it is, as for an image whose pixels all have
       one value), as a tuple, list or 1-d array.
    hue: degrees to rotate every pixel's hue by, as the program's -hue: any
       integer, negative too; 0 and every multiple of 360 change nothing,
       and grey stays grey. The rotation comes after the stretch (normalize)
       and before the scaling.
    fine: True for the fine arithmetic: millionths of full scale (and of a
       degree) in place of thousandths, as the program's -fine. 16-bit and
       10-bit images then keep every level (the default settings give every
       sample back at any maxval), and a normalize range is in millionths,
       0 to 1000000. Use it for 16-bit and 10-bit work; results stay the
       program's.
    layout: "L", "LA", "RGB", "BGR", "RGBA", "BGRA", "ARGB" or "ABGR" (or
       the C library's names, "GRAY" and "GRAYA" for L and LA); by default
       L, L, LA, RGB, RGBA by the channel count. Alpha is straight and
       untouched.
    maxval: the samples' full scale, 1 to the dtype's largest (its default).
    out: a writable array of the same shape and dtype to write into; may be
       `a` itself, but no two of its samples may share memory. Should a
       sample be above maxval, SampleError (a ValueError) says where, and
       what out holds is unspecified.

    The vector path is the C library's choice, or the one the environment's
    HSVSCALE_SIMD names (a name this build or processor lacks is a
    ValueError); results never depend on it. A thread keeps the tables of
    its last few kinds of image and settings (the C library's set of plans:
    up to four, about 1 MiB each), made on its first call with them.
    """
    _refuse_pillow_modes("adjust", a)
    return _hsvscale.adjust("adjust", a, settings, layout, maxval, out)


def value_range(a, *, layout=None, maxval=None, fine=False):
    """The lowest and highest value over the pixels of `a`, in thousandths
    (millionths with fine=True, as adjust(..., fine=True) stretches over),
    as the program's -normalize reports them (alpha does not count), as a
    (min, max) pair. `a`, `layout` and `maxval` are as for adjust, but for
    a batch, whose images each have a range (ValueError:
    [value_range(image) for image in batch] gives them), and an image
    without pixels, which has none (ValueError)."""
    _refuse_pillow_modes("value_range", a)
    return _hsvscale.value_range("value_range", a, layout, maxval, fine)


def _refuse_pillow_modes(fn, a):
    """Pillow images reach numpy through the array interface, which gives
    a palette's indices as grey, CMYK as RGBA, YCbCr and HSV as RGB: they
    are refused rather than adjusted as what they are not."""
    pillow = sys.modules.get("PIL.Image")  # no Pillow image exists unless Pillow is imported
    if pillow is None or not isinstance(a, pillow.Image) or a.mode in IMAGE_MODES:
        return
    advice = _advice(a)
    convert = f"{advice}, then " if advice else ""
    raise TypeError(f"hsvscale.{fn}: a Pillow image of mode {a.mode!r} is not an array of its channels: "
                    f"{convert}hsvscale.adjust_image(im) adjusts it as an image")


def _advice(im):
    if im.mode == "P":
        return "im.convert('RGBA')" if "transparency" in im.info else "im.convert('RGB')"
    return _CONVERSIONS.get(im.mode)


@takes_settings("im")
def adjust_image(im, settings):
    """adjust() over a Pillow image; a new image of the same mode and size
    (a 0 x 0 image gives one too).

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
        raise TypeError(f"hsvscale.adjust_image: takes a Pillow image, not {type(im).__name__}")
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
    result = _hsvscale.adjust("adjust_image", samples, settings, None, None, None)
    if im.mode == "I":
        result = result.astype(numpy.int32)
    elif result.dtype.itemsize == 2:
        result = result.astype(given, copy=False)
    # Pillow makes no image of an empty array.
    adjusted = Image.fromarray(result, im.mode) if result.size else Image.new(im.mode, im.size)
    adjusted.info = {key: entry for key, entry in im.info.items() if key not in _STALE_INFO}
    return adjusted
