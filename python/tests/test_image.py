"""hsvscale.adjust_image: each Pillow mode it takes comes back in that mode
with the samples hsvscale.adjust gives and the image's info; other modes are
refused with a conversion that keeps their data."""
import io

import pytest

from conftest import LAYOUTS, corner_image, np, reference_adjust

hsvscale = pytest.importorskip("hsvscale")
Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed (Debian: python3-pil)")

# mode: (array shape's channels or None, dtype, maxval, layout)
MODES = {
    "L": (None, np.uint8, 255, "L"),
    "LA": (2, np.uint8, 255, "LA"),
    "RGB": (3, np.uint8, 255, "RGB"),
    "RGBA": (4, np.uint8, 255, "RGBA"),
    "I;16": (None, np.uint16, 65535, "L"),
}


@pytest.mark.parametrize("mode", list(MODES))
def test_each_mode_comes_back_adjusted_in_that_mode(mode):
    channels, dtype, maxval, layout = MODES[mode]
    a = corner_image((5, 7) if channels is None else (5, 7, channels), dtype, maxval, seed=11)
    im = Image.fromarray(a, mode)
    assert im.mode == mode and np.array_equal(np.asarray(im), a)
    for settings, hue in [((30, -10, False), 0), ((-50, 20, True), 0), ((10, 0, False), -100)]:
        got = hsvscale.adjust_image(im, *settings, hue=hue)
        assert got.mode == mode and got.size == im.size
        assert np.array_equal(np.asarray(got), reference_adjust(a, layout, maxval, *settings, hue=hue)), settings
    if LAYOUTS[layout][1] is not None:
        assert np.array_equal(np.asarray(got)[..., -1], a[..., -1]), "alpha changed"


def test_16_bit_grey_in_every_mode_pillow_holds_it_comes_back_in_that_mode():
    a = corner_image((5, 7), np.uint16, 65535, seed=12)
    expected = reference_adjust(a, "L", 65535, 40, -10, True)
    # A 16-bit grey PNG, as Pillow opens it: mode I, 32-bit samples.
    saved = io.BytesIO()
    Image.fromarray(a, "I;16").save(saved, "PNG")
    png = Image.open(io.BytesIO(saved.getvalue()))
    images = [png, Image.fromarray(a.astype("<u2"), "I;16L"), Image.fromarray(a.astype(">u2"), "I;16B")]
    assert [im.mode for im in images] == ["I", "I;16L", "I;16B"]
    for im in images:
        got = hsvscale.adjust_image(im, 40, -10, True)
        assert got.mode == im.mode and got.size == im.size
        assert np.array_equal(np.asarray(got).astype(np.int64), expected.astype(np.int64)), im.mode


def test_mode_i_beyond_16_bits_is_refused_saying_so():
    for low, high in [(-1, 5), (0, 65536)]:
        im = Image.fromarray(np.array([[low, high]], np.int32), "I")
        with pytest.raises(ValueError, match=f"samples {low} to {high}"):
            hsvscale.adjust_image(im)


def palette(with_alpha):
    im = Image.fromarray(corner_image((4, 6), np.uint8, 7, seed=13), "P")
    im.putpalette([v for i in range(8) for v in (30 * i, 255 - 30 * i, 17 * i)])
    if with_alpha == "PA":
        return Image.merge("PA", [im, Image.fromarray(np.arange(24, dtype=np.uint8).reshape(4, 6) * 10)])
    if with_alpha:
        im.info["transparency"] = 3
    return im


# (mode, an image of it, the advice the refusal must give)
REFUSED = [
    ("1", lambda: Image.fromarray(corner_image((4, 6), np.uint8, 1, seed=14).astype(bool)), "im.convert('L')"),
    ("P", lambda: palette(False), "im.convert('RGB')"),
    ("P", lambda: palette(True), "im.convert('RGBA')"),
    ("PA", lambda: palette("PA"), "im.convert('RGBA')"),
    ("RGBX", lambda: Image.new("RGBX", (3, 2), (1, 2, 3, 0)), "im.convert('RGB')"),
    ("CMYK", lambda: Image.new("CMYK", (3, 2)), "im.convert('RGB')"),
    ("YCbCr", lambda: Image.new("YCbCr", (3, 2)), "im.convert('RGB')"),
    ("F", lambda: Image.new("F", (3, 2)), None),
]


@pytest.mark.parametrize("mode, make, advice", REFUSED, ids=[f"{r[0]}-{i}" for i, r in enumerate(REFUSED)])
def test_other_modes_are_refused_advising_a_conversion_that_keeps_the_data(mode, make, advice):
    im = make()
    assert im.mode == mode
    with pytest.raises(ValueError, match=f"mode '{mode}'") as caught:
        hsvscale.adjust_image(im, 10)
    if advice is None:
        assert "convert" not in str(caught.value)
        return
    assert advice in str(caught.value)
    converted = eval(advice, {"im": im})
    # The advice is taken, and keeps every pixel apart that was apart, and
    # the alpha that there was.
    hsvscale.adjust_image(converted, 10)
    pixels = lambda image: np.asarray(image).reshape(image.size[0] * image.size[1], -1)
    if mode in ("1", "P", "PA"):
        assert len(np.unique(pixels(converted), axis=0)) == len(np.unique(pixels(im), axis=0))
    if "transparency" in im.info or mode == "PA":
        assert np.asarray(converted)[..., 3].min() < 255


def test_the_image_s_info_is_kept_but_for_colours_the_adjustment_changed():
    im = Image.fromarray(corner_image((4, 5, 3), np.uint8, 255, seed=15), "RGB")
    im.info.update(dpi=(300, 300), icc_profile=b"a profile", gamma=0.45455, exif=b"Exif\0\0",
                   transparency=(0, 0, 0), background=(255, 255, 255))
    got = hsvscale.adjust_image(im, 30)
    assert got.info == {"dpi": (300, 300), "icc_profile": b"a profile", "gamma": 0.45455, "exif": b"Exif\0\0"}
    assert got.info is not im.info and "transparency" in im.info
    # The profile reaches a file written from the result.
    saved = io.BytesIO()
    got.save(saved, "PNG")
    assert Image.open(io.BytesIO(saved.getvalue())).info.get("icc_profile") == b"a profile"


def test_a_non_image_is_refused():
    with pytest.raises(TypeError, match="ndarray"):
        hsvscale.adjust_image(np.zeros((2, 2, 3), np.uint8))


# Modes whose samples numpy.asarray gives as something they are not: a
# palette's indices as grey, CMYK as RGBA, YCbCr and HSV as RGB.
NOT_CHANNELS = [
    ("P", lambda: palette(False), "im.convert('RGB')"),
    ("CMYK", lambda: Image.new("CMYK", (3, 2), (10, 20, 30, 40)), "im.convert('RGB')"),
    ("YCbCr", lambda: Image.new("YCbCr", (3, 2), (100, 120, 140)), "im.convert('RGB')"),
    ("HSV", lambda: Image.new("HSV", (3, 2), (100, 120, 140)), "im.convert('RGB')"),
]


@pytest.mark.parametrize("mode, make, advice", NOT_CHANNELS, ids=[r[0] for r in NOT_CHANNELS])
def test_adjust_refuses_pillow_images_whose_samples_are_not_their_channels(mode, make, advice):
    im = make()
    for call in (lambda: hsvscale.adjust(im, 10), lambda: hsvscale.value_range(im)):
        with pytest.raises(TypeError, match=f"mode '{mode}'") as caught:
            call()
        assert advice in str(caught.value) and "hsvscale.adjust_image(im)" in str(caught.value)


def test_adjust_takes_pillow_images_whose_samples_are_their_channels():
    a = corner_image((4, 6, 3), np.uint8, 255, seed=16)
    assert np.array_equal(hsvscale.adjust(Image.fromarray(a), 25), reference_adjust(a, "RGB", 255, 25))


@pytest.mark.parametrize("mode", ["RGB", "RGBA", "L", "I;16"])
def test_an_image_without_pixels_gives_one_without_pixels(mode):
    for size in [(0, 0), (0, 3), (4, 0)]:
        got = hsvscale.adjust_image(Image.new(mode, size), 30, normalize=True)
        assert got.mode == mode and got.size == size
