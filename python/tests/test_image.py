"""hsvscale.adjust_image: each Pillow mode it takes comes back in that mode
with the samples hsvscale.adjust gives; other modes are refused."""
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
    for settings in [(30, -10, False), (-50, 20, True)]:
        got = hsvscale.adjust_image(im, *settings)
        assert got.mode == mode and got.size == im.size
        assert np.array_equal(np.asarray(got), reference_adjust(a, layout, maxval, *settings)), settings
    if LAYOUTS[layout][1] is not None:
        assert np.array_equal(np.asarray(got)[..., -1], a[..., -1]), "alpha changed"


@pytest.mark.parametrize("mode", ["P", "1", "CMYK", "I", "F", "YCbCr", "HSV", "I;16B"])
def test_other_modes_are_refused_naming_the_mode(mode):
    im = Image.new(mode, (3, 2))
    with pytest.raises(ValueError, match=f"mode '{mode}'"):
        hsvscale.adjust_image(im, 10)


def test_a_non_image_is_refused():
    with pytest.raises(TypeError, match="ndarray"):
        hsvscale.adjust_image(np.zeros((2, 2, 3), np.uint8))
