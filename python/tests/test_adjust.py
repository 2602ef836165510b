"""hsvscale.adjust and hsvscale.value_range: exact against the arithmetic
written out in Python and against the program, for every layout, both depths
and odd maxvals, through strided views, in place and into out=; and every
refusal with its exception."""
import importlib
import inspect
import os
import pickle
import pydoc
import re
import subprocess
import sys
import tracemalloc

import pytest

from conftest import (CHANNELS, HSVSCALE_BIN, KINDS, LAYOUTS, corner_image, np, per_pixel, per_pixel_range,
                      reference_adjust, reference_range, run_program)

hsvscale = pytest.importorskip("hsvscale")

# (saturation, value, normalize): as the options take them, a range given, and
# changes so large that they stop at the 32-bit ends, which changes nothing.
SETTINGS = [
    (0, 0, False), (40, -10, False), (-100, 25, False), (-30, 60, True), (20, 0, (150, 700)),
    (10**12, -10**12, False), (-55, 2**40, (0, 1000)),
]


def shape_of(layout, h, w):
    return (h, w) if layout == "L" else (h, w, CHANNELS[layout])


def kind_id(kind):
    return f"{np.dtype(kind[0]).name}-{kind[1]}"


def test_version_is_the_program_s():
    assert hsvscale.__version__.split(".")[0] == "2"
    if HSVSCALE_BIN:
        done = subprocess.run([HSVSCALE_BIN, "-version"], stderr=subprocess.PIPE)
        assert done.stderr.decode().split()[-1] == hsvscale.__version__


@pytest.mark.parametrize("kind", KINDS, ids=kind_id)
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_adjust_equals_the_formulas(layout, kind):
    dtype, maxval = kind
    a = corner_image(shape_of(layout, 6, 7), dtype, maxval)
    before = a.copy()
    for saturation, value, normalize in SETTINGS:
        got = hsvscale.adjust(a, saturation, value, normalize, layout=layout, maxval=maxval)
        expected = reference_adjust(a, layout, maxval, saturation, value, normalize)
        assert got.dtype == a.dtype and got.shape == a.shape
        assert np.array_equal(got, expected), (saturation, value, normalize)
    assert np.array_equal(a, before), "the input changed"
    assert hsvscale.value_range(a, layout=layout, maxval=maxval) == reference_range(a, layout, maxval)


@pytest.mark.parametrize("kind", KINDS, ids=kind_id)
@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_adjust_equals_the_program(layout, kind):
    dtype, maxval = kind
    a = corner_image(shape_of(layout, 17, 23), dtype, maxval, seed=2)
    for saturation, value, normalize in [(0, 0, False), (40, -10, False), (-60, 30, True)]:
        options = ["-saturation", str(saturation), "-value", str(value)] + (["-normalize"] if normalize else [])
        expected, report = run_program(a, layout, maxval, options)
        got = hsvscale.adjust(a, saturation, value, normalize, layout=layout, maxval=maxval)
        assert np.array_equal(got, expected), options
        # The same samples as a view flipped both ways, adjusted in place.
        flipped = a[::-1, ::-1].copy()[::-1, ::-1]
        hsvscale.adjust(flipped, saturation, value, normalize, layout=layout, maxval=maxval, out=flipped)
        assert np.array_equal(flipped, expected), options
        if normalize:
            # The program reports the range it stretched over: value_range's.
            lo, hi = map(int, re.search(r"Min is +(\d+)\tMax = +(\d+)", report).groups())
            assert hsvscale.value_range(a, layout=layout, maxval=maxval) == (lo, hi)


# Rotations in degrees: the sectors' edges, whole turns either way, and
# beyond the 32 bits the C field holds (the same rotation within one turn).
ROTATIONS = [0, 1, 59, 60, 120, 180, 359, 360, -1, -360, 720, -721, 2**31 - 1, -2**31, 2**40 + 7, -(2**70)]


@pytest.mark.parametrize("kind", KINDS, ids=kind_id)
@pytest.mark.parametrize("layout", ["RGB", "ABGR", "L"])
def test_hue_equals_the_formulas(layout, kind):
    dtype, maxval = kind
    a = corner_image(shape_of(layout, 6, 7), dtype, maxval, seed=16)
    for hue in ROTATIONS:
        for saturation, value, normalize in [(0, 0, False), (35, -20, True), (-100, 10, (100, 900))]:
            got = hsvscale.adjust(a, saturation, value, normalize, hue=hue, layout=layout, maxval=maxval)
            expected = reference_adjust(a, layout, maxval, saturation, value, normalize, hue=hue)
            assert np.array_equal(got, expected), (hue, saturation, value, normalize)


def test_hue_turns_primaries_and_secondaries_onto_each_other_and_a_whole_turn_changes_nothing():
    # Red, yellow, green, cyan, blue, magenta: 60 degrees apart; then a grey.
    hues = np.array([[[255, 0, 0], [255, 255, 0], [0, 255, 0], [0, 255, 255], [0, 0, 255], [255, 0, 255]]], np.uint8)
    grey = np.array([[[77, 77, 77]]], np.uint8)
    colours = np.concatenate([hues, grey], axis=1)
    for hue, steps in [(120, 2), (-60, -1), (180, 3), (-240, 2)]:
        expected = np.concatenate([np.roll(hues, -steps, axis=1), grey], axis=1)
        assert np.array_equal(hsvscale.adjust(colours, hue=hue), expected), hue
    a = corner_image((9, 8, 3), np.uint8, 255, seed=17)
    for turns in (360, -360, 720, 360 * 10**6):
        assert np.array_equal(hsvscale.adjust(a, 30, -5, hue=turns), hsvscale.adjust(a, 30, -5)), turns


@pytest.mark.parametrize("kind", KINDS, ids=kind_id)
def test_hue_equals_the_program(kind):
    dtype, maxval = kind
    a = corner_image(shape_of("RGBA", 17, 23), dtype, maxval, seed=18)
    for hue, saturation, normalize in [(30, 20, False), (-75, 0, True), (360, -30, False), (2**31 - 1, 10, True)]:
        options = ["-hue", str(hue), "-saturation", str(saturation)] + (["-normalize"] if normalize else [])
        expected, _ = run_program(a, "RGBA", maxval, options)
        got = hsvscale.adjust(a, saturation, 0, normalize, hue=hue, layout="RGBA", maxval=maxval)
        assert np.array_equal(got, expected), options


def test_default_layouts_follow_the_channel_count():
    for shape, layout in [((5, 4), "L"), ((5, 4, 1), "L"), ((5, 4, 2), "LA"), ((5, 4, 3), "RGB"), ((5, 4, 4), "RGBA")]:
        a = corner_image(shape, np.uint8, 255, seed=3)
        assert np.array_equal(hsvscale.adjust(a, 50, -20), reference_adjust(a, layout, 255, 50, -20)), shape


def test_big_endian_samples_are_taken_as_they_lie():
    # As 16-bit image files hold them: the result keeps the dtype.
    native = corner_image((5, 6, 4), np.uint16, 4095, seed=10)
    big = native.astype(">u2")
    expected = reference_adjust(native, "ARGB", 4095, 25, -15, True)
    got = hsvscale.adjust(big, 25, -15, True, layout="ARGB", maxval=4095)
    assert got.dtype == np.dtype(">u2") and np.array_equal(got, expected)
    assert hsvscale.value_range(big, layout="ARGB", maxval=4095) == reference_range(native, "ARGB", 4095)
    flipped = big[::-1]
    assert hsvscale.adjust(flipped, 25, -15, True, layout="ARGB", maxval=4095, out=flipped) is flipped
    assert np.array_equal(flipped, expected[::-1])
    with pytest.raises(TypeError, match="uint16"):
        hsvscale.adjust(big, out=np.empty_like(native))
    big[3, 2, 1] = 4096  # channel 1 is red in ARGB: checked against maxval
    with pytest.raises(hsvscale.SampleError, match="sample 4096 at row 3, column 2, channel 1 "):
        hsvscale.adjust(big, layout="ARGB", maxval=4095)


def test_layouts_go_by_pillow_s_or_the_library_s_names():
    a = corner_image((4, 5, 2), np.uint8, 255, seed=14)
    assert np.array_equal(hsvscale.adjust(a, 30, layout="GRAYA"), hsvscale.adjust(a, 30, layout="LA"))
    assert np.array_equal(hsvscale.adjust(a[..., 0], 30, layout="GRAY"), reference_adjust(a[..., 0], "L", 255, 30))


def run_with_simd(path, call="hsvscale.adjust(a, 45, -20, True, maxval=4095)"):
    """A call in a fresh interpreter whose HSVSCALE_SIMD names a vector path."""
    probe = ("import hsvscale, numpy, sys\n"
             "a = numpy.frombuffer(sys.stdin.buffer.read(), numpy.uint16).reshape(40, 70, 3)\n"
             "try:\n"
             f"    result = {call}\n"
             "except ValueError as e:\n"
             "    print(e, file=sys.stderr); sys.exit(3)\n"
             "sys.stdout.buffer.write(numpy.asarray(result).tobytes())\n")
    env = {**os.environ, "HSVSCALE_SIMD": path}
    a = corner_image((40, 70, 3), np.uint16, 4095, seed=15)
    done = subprocess.run([sys.executable, "-c", probe], input=a.tobytes(), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    return a, done


def test_the_library_honours_hsvscale_simd():
    # Every path gives the same samples; a name the build or processor lacks
    # is refused, never quietly replaced.
    a, done = run_with_simd("portable")
    assert done.returncode == 0, done.stderr.decode()
    expected = reference_adjust(a, "RGB", 4095, 45, -20, True)
    assert np.array_equal(np.frombuffer(done.stdout, np.uint16).reshape(a.shape), expected)
    for path in ["sse4", "avx2", "avx512", "neon", "sve"]:
        a, done = run_with_simd(path)
        if done.returncode == 0:
            assert np.array_equal(np.frombuffer(done.stdout, np.uint16).reshape(a.shape), expected), path
        else:
            assert done.returncode == 3, done.stderr
            assert re.fullmatch(f"hsvscale.adjust: HSVSCALE_SIMD='{path}': not available on this processor "
                                r"\(available: [a-z0-9, ]*portable\)\n", done.stderr.decode()), done.stderr


@pytest.mark.parametrize("call, fn", [
    ("hsvscale.adjust(a, 45, -20, True, maxval=4095)", "adjust"),
    ("hsvscale.value_range(a, maxval=4095)", "value_range"),
    ("hsvscale.adjust_image(__import__('PIL.Image').Image.new('RGB', (3, 2)), 10)", "adjust_image"),
])
def test_a_bad_hsvscale_simd_is_refused_naming_the_variable_its_value_and_the_function(call, fn):
    _, done = run_with_simd("no-such\tpath", call)
    assert done.returncode == 3, done.stderr.decode()
    assert re.fullmatch(f"hsvscale.{fn}: " + r"HSVSCALE_SIMD='no-such\\tpath': no such path "
                        r"\(available: [a-z0-9, ]*portable\)\n", done.stderr.decode()), done.stderr


def test_the_settings_table_names_every_setting_of_the_c_library():
    # A setting the library gains and the package lacks (or a row the library
    # does not know) fails here, not silently at its default.
    from hsvscale import _hsvscale, _settings
    library = _hsvscale.library_settings()
    assert library[:2] == ["saturation", "value"], library  # the library's own words, parsed
    package = [s.name for s in _settings.SETTINGS] + list(_settings.LIBRARY_ONLY)
    assert sorted(package) == sorted(library)


@pytest.mark.parametrize("dtype, maxval, layout", [(np.uint16, 65535, "RGB"), (np.uint16, 1023, "BGRA"),
                                                   (np.dtype(">u2"), 4095, "ARGB"), (np.uint8, 255, "RGBA"),
                                                   (np.uint16, 65535, "L")])
def test_fine_is_the_fine_per_pixel_function_and_gives_every_level_back(dtype, maxval, layout):
    a = corner_image((40, 70, CHANNELS[layout]) if CHANNELS[layout] > 1 else (40, 70), dtype, maxval, seed=17)
    # At the default settings every sample comes back, at any maxval.
    assert np.array_equal(hsvscale.adjust(a, layout=layout, maxval=maxval, fine=True), a)
    for settings in [dict(saturation=20, value=-10), dict(saturation=-30, hue=100), dict(normalize=True, value=5),
                     dict(normalize=(123456, 876543), hue=-45)]:
        expected = per_pixel(a, layout, maxval, fine=True, **settings)
        got = hsvscale.adjust(a, layout=layout, maxval=maxval, fine=True, **settings)
        assert np.array_equal(got, expected), settings
    assert hsvscale.value_range(a, layout=layout, maxval=maxval, fine=True) == per_pixel_range(a, layout, maxval,
                                                                                                fine=True)


def test_fine_takes_a_bool_and_its_ranges_in_millionths():
    a = corner_image((4, 5, 3), np.uint16, 65535)
    assert hsvscale.value_range(a) == per_pixel_range(a, "RGB", 65535)
    hsvscale.adjust(a, normalize=(0, 1000000), fine=np.bool_(True))
    cases = [(dict(fine=1), TypeError, "fine must be True or False, not int 1"),
             (dict(fine=True, normalize=(0, 1000001)), ValueError, "<= 1000000 (millionths)"),
             (dict(normalize=(0, 1001)), ValueError, "<= 1000 (thousandths)")]
    for settings, exception, words in cases:
        with pytest.raises(exception, match=re.escape(words)):
            hsvscale.adjust(a, **settings)
    with pytest.raises(TypeError, match="fine must be True or False"):
        hsvscale.value_range(a, fine="yes")


def test_settings_take_numpy_scalars():
    a = corner_image((4, 5, 3), np.uint16, 4095)
    got = hsvscale.adjust(a, np.int64(35), np.int8(-5), np.bool_(True), maxval=np.uint16(4095))
    assert np.array_equal(got, reference_adjust(a, "RGB", 4095, 35, -5, True))
    got = hsvscale.adjust(a, 35, -5, np.array([100, 800]), maxval=4095)
    assert np.array_equal(got, reference_adjust(a, "RGB", 4095, 35, -5, (100, 800)))


def test_calls_differing_in_one_thing_each_get_their_own_result():
    # One after another on one thread, each differing from the one before in
    # a single field: the depth, maxval, a percentage, the normalize mode or
    # its range. Each three times, as a thread keeps its plans for reuse.
    small = corner_image((6, 7, 3), np.uint16, 255, seed=9)
    calls = [
        (small, dict(maxval=255)), (small.astype(np.uint8), dict(maxval=255)), (small, dict(maxval=255)),
        (small, dict(maxval=1000)), (small, dict(maxval=4095)), (small, dict(maxval=4095, saturation=-30)),
        (small, dict(maxval=4095, value=-30)), (small, dict(maxval=4095, normalize=True)),
        (small, dict(maxval=4095, normalize=(100, 900))), (small, dict(maxval=4095, normalize=(100, 800))),
        (small, dict(maxval=4095, normalize=(0, 800))), (small, dict(maxval=4095, normalize=True)),
        (small[:3], dict(maxval=4095, normalize=True)), (small, dict(maxval=4095)),
    ]
    for a, settings in calls * 2:
        expected = reference_adjust(a, "RGB", **{"saturation": 20, "value": 0, **settings})
        for _ in range(3):
            assert np.array_equal(hsvscale.adjust(a, **{"saturation": 20, **settings}), expected), settings
    # Kinds that alternate, as a thread keeps a plan for each of its last
    # few: ranges sharing their min, depths sharing their maxval.
    alternating = [(small, dict(maxval=255, normalize=(100, 900))), (small, dict(maxval=255, normalize=(100, 800))),
                   (small, dict(maxval=255)), (small.astype(np.uint8), dict(maxval=255)),
                   (small, dict(maxval=4095, normalize=True)), (small[2:], dict(maxval=4095, normalize=True)),
                   (small, dict(maxval=255, hue=30)), (small, dict(maxval=255, hue=31))]
    for a, settings in alternating * 4:
        expected = reference_adjust(a, "RGB", **{"saturation": 20, "value": 0, **settings})
        assert np.array_equal(hsvscale.adjust(a, **{"saturation": 20, **settings}), expected), settings


def test_a_flat_image_keeps_its_values_under_normalize():
    a = np.full((3, 4, 3), 77, np.uint8)
    a[..., 0] = 30  # one colour everywhere: every pixel has the same value
    assert hsvscale.value_range(a)[0] == hsvscale.value_range(a)[1]
    assert np.array_equal(hsvscale.adjust(a, normalize=True), hsvscale.adjust(a))


# --- strided views -------------------------------------------------------------------------------

def unaligned(a):
    """The same samples starting one byte into a buffer: misaligned for uint16."""
    raw = np.zeros(a.nbytes + 1, np.uint8)
    view = raw[1:].view(a.dtype).reshape(a.shape)
    view[...] = a
    return view


VIEWS = {
    "crop": lambda b: b[2:-1, 1:-2],
    "every other row": lambda b: b[::2],
    "every other column": lambda b: b[:, ::2],
    "rows reversed": lambda b: b[::-1],
    "columns reversed": lambda b: b[:, ::-1],
    "channels reversed": lambda b: b[..., ::-1],
    "both reversed, cropped": lambda b: b[-2:0:-1, ::-1][:, 1:],
    "transposed": lambda b: b.swapaxes(0, 1),
    "Fortran order": lambda b: np.asfortranarray(b),
    "one row": lambda b: b[3:4],
    "one column": lambda b: b[:, 5:6],
    "broadcast row": lambda b: np.broadcast_to(b[1:2], b.shape),
    "unaligned": unaligned,
}


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
@pytest.mark.parametrize("view", list(VIEWS))
def test_strided_input_gives_the_samples_results(view, dtype):
    maxval = 255 if dtype == np.uint8 else 65535
    base = corner_image((9, 8, 3), dtype, maxval, seed=4)
    v = VIEWS[view](base)
    expected = reference_adjust(np.ascontiguousarray(v), "RGB", maxval, 30, -15)
    assert np.array_equal(hsvscale.adjust(v, 30, -15), expected)
    lo_hi = reference_range(np.ascontiguousarray(v), "RGB", maxval)
    assert np.array_equal(hsvscale.adjust(v, normalize=True), reference_adjust(np.ascontiguousarray(v), "RGB", maxval, normalize=True))
    assert hsvscale.value_range(v) == lo_hi


@pytest.mark.parametrize("view", [v for v in VIEWS if v not in ("broadcast row", "Fortran order")])
def test_in_place_on_a_view_changes_only_its_samples(view):
    base = corner_image((9, 8, 4), np.uint16, 4095, seed=5)
    original = base.copy()
    v = VIEWS[view](base)
    expected = reference_adjust(np.ascontiguousarray(v), "BGRA", 4095, -40, 20, True)
    assert hsvscale.adjust(v, -40, 20, True, layout="BGRA", maxval=4095, out=v) is v
    assert np.array_equal(v, expected)
    # Whatever the view does not show is as it was.
    mask = np.ones(base.shape, bool)
    VIEWS[view](mask)[...] = False
    assert np.array_equal(base[mask], original[mask])


def test_in_place_on_the_array_itself():
    a = corner_image((7, 6, 3), np.uint8, 255, seed=6)
    expected = reference_adjust(a, "RGB", 255, 25, 5)
    assert hsvscale.adjust(a, 25, 5, out=a) is a
    assert np.array_equal(a, expected)


@pytest.mark.parametrize("out_view", ["every other column", "rows reversed", "channels reversed", "transposed", "unaligned"])
def test_out_of_any_strides_gets_every_result(out_view):
    a = corner_image((8, 8, 3), np.uint16, 65535, seed=7)
    expected = reference_adjust(a, "RGB", 65535, 45, -5)
    if out_view == "unaligned":
        out = unaligned(np.zeros_like(a))
    else:
        # A buffer the view is cut from, so that its other samples show any stray write.
        big = np.zeros((8, 16, 3) if out_view == "every other column" else (8, 8, 3), a.dtype)
        out = VIEWS[out_view](big)
        if out_view == "transposed":
            a, expected = a.swapaxes(0, 1).copy(), expected.swapaxes(0, 1).copy()
    assert hsvscale.adjust(a, 45, -5, out=out) is out
    assert np.array_equal(out, expected)
    if out_view == "every other column":
        assert not big[:, 1::2].any()


def test_out_partly_overlapping_the_input_reads_the_input_as_it_was():
    x = corner_image((6, 9, 3), np.uint8, 255, seed=8)
    a, out = x[:, :-1], x[:, 1:]
    expected = reference_adjust(a.copy(), "RGB", 255, 60, -30)
    hsvscale.adjust(a, 60, -30, out=out)
    assert np.array_equal(x[:, 1:], expected)
    # The same memory, rows in the other order.
    y = corner_image((6, 9, 3), np.uint8, 255, seed=8)
    flipped = y[::-1]
    expected = reference_adjust(y.copy(), "RGB", 255, 60, -30)
    hsvscale.adjust(y, 60, -30, out=flipped)
    assert np.array_equal(flipped, expected)


def test_the_result_is_a_fresh_array_of_the_input_s_shape():
    a = corner_image((5, 6, 1), np.uint16, 65535)
    got = hsvscale.adjust(a, 10)
    assert got.shape == (5, 6, 1) and got.dtype == np.uint16 and got.flags.c_contiguous and got.flags.owndata
    assert not np.shares_memory(got, a)


# --- refusals ------------------------------------------------------------------------------------

def img(shape=(4, 5, 3), dtype=np.uint8):
    return np.zeros(shape, dtype)


readonly = img()
readonly.flags.writeable = False

REFUSALS = [
    # (what, call, exception, words the message must hold)
    ("float32", lambda: hsvscale.adjust(img(dtype=np.float32)), TypeError, "float32"),
    ("float64", lambda: hsvscale.adjust(img(dtype=np.float64), 10), TypeError, "float64"),
    ("int16", lambda: hsvscale.adjust(img(dtype=np.int16)), TypeError, "int16"),
    ("uint32", lambda: hsvscale.value_range(img(dtype=np.uint32)), TypeError, "uint32"),
    ("bool", lambda: hsvscale.adjust(img(dtype=bool)), TypeError, "bool"),
    ("big-endian uint32", lambda: hsvscale.adjust(img(dtype=np.dtype(">u4"))), TypeError, ">u4"),
    ("a list", lambda: hsvscale.adjust([[1, 2], [3, 4]]), TypeError, "int64"),
    ("not an array", lambda: hsvscale.adjust("photo.png"), TypeError, "<U9"),
    ("one dimension", lambda: hsvscale.adjust(img((5,))), ValueError, "(5,)"),
    ("five channels", lambda: hsvscale.adjust(img((2, 3, 5))), ValueError, "5 channels"),
    ("no channels", lambda: hsvscale.adjust(img((2, 3, 0))), ValueError, "0 channels"),
    ("five dimensions", lambda: hsvscale.adjust(img((1, 2, 3, 4, 3))), ValueError, "(1, 2, 3, 4, 3)"),
    ("a batch of five channels", lambda: hsvscale.adjust(img((2, 3, 4, 5))), ValueError, "5 channels"),
    ("too wide", lambda: hsvscale.adjust(np.broadcast_to(img((1, 1)), (1, 2**24 + 1))), ValueError,
     "height and width must be at most 16777216"),
    ("unknown layout", lambda: hsvscale.adjust(img(), layout="HSV"), ValueError, "'HSV'"),
    ("layout in lower case", lambda: hsvscale.adjust(img(), layout="rgb"), ValueError, "'rgb'"),
    ("layout of 4 on 3 channels", lambda: hsvscale.adjust(img(), layout="RGBA"), ValueError,
     "hsvscale.adjust: layout RGBA has 4 channels, but the array's shape (4, 5, 3) has 3"),
    ("layout of 1 on 3 channels", lambda: hsvscale.adjust(img(), layout="GRAY"), ValueError,
     "layout GRAY has 1 channel, but the array's shape (4, 5, 3) has 3"),
    ("layout of 3 on 2 dims", lambda: hsvscale.value_range(img((3, 3)), layout="BGR"), ValueError,
     "hsvscale.value_range: layout BGR has 3 channels, but the array's shape (3, 3) has 1"),
    ("layout not a string", lambda: hsvscale.adjust(img(), layout=3), TypeError, "layout must be a string, not int 3"),
    ("maxval 0", lambda: hsvscale.adjust(img(), maxval=0), ValueError, "maxval 0"),
    ("maxval 256 for uint8", lambda: hsvscale.adjust(img(), maxval=256), ValueError, "maxval 256"),
    ("maxval 65536", lambda: hsvscale.adjust(img(dtype=np.uint16), maxval=65536), ValueError, "maxval 65536"),
    ("maxval negative", lambda: hsvscale.value_range(img(), maxval=-1), ValueError, "maxval -1"),
    # TypeErrors give the value as passed, with its type.
    ("maxval a float", lambda: hsvscale.adjust(img(), maxval=255.0), TypeError,
     "maxval must be an integer, not float 255.0"),
    ("saturation a float", lambda: hsvscale.adjust(img(), 1.5), TypeError,
     "saturation must be an integer, not float 1.5"),
    ("value a string", lambda: hsvscale.adjust(img(), 0, "10"), TypeError, "value must be an integer, not str '10'"),
    ("normalize a string", lambda: hsvscale.adjust(img(), normalize="yes"), TypeError, "not str 'yes'"),
    ("normalize None", lambda: hsvscale.adjust(img(), normalize=None), TypeError, "not NoneType None"),
    ("normalize of 3", lambda: hsvscale.adjust(img(), normalize=(1, 2, 3)), ValueError, "3 items"),
    ("normalize min > max", lambda: hsvscale.adjust(img(), normalize=(600, 500)), ValueError, "(600, 500)"),
    ("normalize above 1000", lambda: hsvscale.adjust(img(), normalize=(0, 1001)), ValueError, "(0, 1001)"),
    ("normalize below 0", lambda: hsvscale.adjust(img(), normalize=(-1, 10)), ValueError, "(-1, 10)"),
    ("normalize of floats", lambda: hsvscale.adjust(img(), normalize=(0.5, 10)), TypeError,
     "normalize's min must be an integer, not float 0.5"),
    ("out read-only", lambda: hsvscale.adjust(img(), out=readonly), ValueError, "read-only"),
    ("out of another shape", lambda: hsvscale.adjust(img(), out=img((5, 4, 3))), ValueError, "(5, 4, 3)"),
    ("out of one channel more", lambda: hsvscale.adjust(img((4, 5)), out=img((4, 5, 1))), ValueError, "(4, 5, 1)"),
    ("out of another dtype", lambda: hsvscale.adjust(img(), out=img(dtype=np.uint16)), TypeError, "uint16"),
    ("out a list", lambda: hsvscale.adjust(img(), out=[0] * 60), TypeError, "list"),
    ("out a broadcast", lambda: hsvscale.adjust(img(), out=np.lib.stride_tricks.as_strided(
        img(), strides=(0, 3, 1), writeable=True)), ValueError, "share memory"),
    # Loose types: bools and byte strings are not numbers, nor sequences of
    # any kind a range.
    ("saturation True", lambda: hsvscale.adjust(img(), True), TypeError,
     "saturation must be an integer, not bool True"),
    ("hue True", lambda: hsvscale.adjust(img(), hue=True), TypeError, "hue must be an integer, not bool True"),
    ("hue a float", lambda: hsvscale.adjust(img(), hue=30.0), TypeError, "hue must be an integer, not float 30.0"),
    ("hue a string", lambda: hsvscale.adjust(img(), hue="30"), TypeError, "not str"),
    ("hue an array", lambda: hsvscale.adjust(img(), hue=np.array([30, 60])), TypeError, "hue"),
    ("value a numpy bool", lambda: hsvscale.adjust(img(), 0, np.bool_(True)), TypeError, "not bool"),
    ("maxval True", lambda: hsvscale.adjust(img(), maxval=True), TypeError, "maxval must be an integer, not bool"),
    ("normalize bytes", lambda: hsvscale.adjust(img(), normalize=b"no"), TypeError, "not bytes"),
    ("normalize a bytearray", lambda: hsvscale.adjust(img(), normalize=bytearray(b"\0\2")), TypeError,
     "not bytearray"),
    ("normalize a range", lambda: hsvscale.adjust(img(), normalize=range(0, 2)), TypeError, "not range"),
    ("normalize of bools", lambda: hsvscale.adjust(img(), normalize=(True, True)), TypeError,
     "normalize's min must be an integer, not bool"),
    ("a masked array", lambda: hsvscale.adjust(np.ma.masked_array(img(), mask=True)), TypeError, "masked"),
    ("out a masked array", lambda: hsvscale.adjust(img(), out=np.ma.masked_array(img())), TypeError, "masked"),
    ("range of a masked array", lambda: hsvscale.value_range(np.ma.masked_array(img())), TypeError, "masked"),
    # Messages: the value as passed, and never numpy's words alone.
    ("maxval beyond 64 bits", lambda: hsvscale.adjust(img(), maxval=2**70), ValueError,
     f"maxval {2**70} is outside 1..255"),
    ("normalize beyond 64 bits", lambda: hsvscale.adjust(img(), normalize=(0, -2**70)), ValueError,
     f"(0, {-2**70})"),
    ("maxval an array", lambda: hsvscale.adjust(img(), maxval=np.array([200])), TypeError,
     "maxval must be an integer, not ndarray array([200])"),
    ("saturation an array", lambda: hsvscale.adjust(img(), np.array([5, 6])), TypeError,
     "saturation must be an integer, not ndarray array([5, 6])"),
    ("saturation a long list", lambda: hsvscale.adjust(img(), list(range(100))), TypeError,
     "not list [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1..."),
    ("normalize a 0-d array", lambda: hsvscale.adjust(img(), normalize=np.array(True)), TypeError,
     "normalize must be False, True or a (min, max) pair, not ndarray"),
    ("normalize a 2-d array", lambda: hsvscale.adjust(img(), normalize=np.array([[1, 2]])), TypeError, "ndarray"),
    ("layout with a NUL", lambda: hsvscale.adjust(img(), layout="RGB\0"), ValueError, "layout 'RGB\\x00' is"),
    ("layout with a newline", lambda: hsvscale.adjust(img(), layout="R\nGB"), ValueError, "layout 'R\\nGB' is"),
    ("a sample above maxval", lambda: hsvscale.adjust(above_maxval(), maxval=4095), ValueError,
     "sample 4096 at row 2, column 3, channel 1 is above maxval 4095"),
    ("grey above maxval", lambda: hsvscale.adjust(np.array([[100, 101]], np.uint8), maxval=100), ValueError,
     "sample 101 at row 0, column 1, channel 0 is above maxval 100"),
    ("range above maxval", lambda: hsvscale.value_range(above_maxval(), maxval=4095), ValueError,
     "row 2, column 3"),
    ("normalize above maxval", lambda: hsvscale.adjust(above_maxval(), normalize=True, maxval=4095), ValueError,
     "row 2, column 3"),
]


def above_maxval():
    a = np.full((4, 5, 3), 4095, np.uint16)
    a[2, 3, 1] = 4096
    a[3, 4, 0] = 5000
    return a


@pytest.mark.parametrize("what, call, exception, words", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals(what, call, exception, words):
    with pytest.raises(exception) as caught:
        call()
    assert words in str(caught.value)
    assert str(caught.value).startswith("hsvscale.")


def strided_out(shape, strides, dtype=np.uint8):
    """A writable view of a zeroed buffer with the strides given (negative ones counted from the end)."""
    itemsize = np.dtype(dtype).itemsize
    reach = sum((n - 1) * abs(s) for n, s in zip(shape, strides)) + itemsize
    buffer = np.zeros(reach, np.uint8)
    start = sum((n - 1) * -s for n, s in zip(shape, strides) if s < 0)
    return np.lib.stride_tricks.as_strided(buffer[start:].view(dtype), shape, strides, writeable=True)


@pytest.mark.parametrize("strides, dtype", [
    ((240, 1, 1), np.uint8), ((6, 6, 1), np.uint8), ((-3, -3, 1), np.uint8), ((3, 3, 1), np.uint8),
    ((15, 3, 0), np.uint8), ((30, 6, 1), np.uint16), ((2, 40, 1), np.uint8),
])
def test_out_whose_own_samples_overlap_is_refused(strides, dtype):
    a = corner_image((4, 5, 3), dtype, 255, seed=12)
    out = strided_out(a.shape, strides, dtype)
    with pytest.raises(ValueError, match="out's pixels share memory with each other"):
        hsvscale.adjust(a, 30, out=out)


@pytest.mark.parametrize("strides", [(40, 6, 2), (-40, 6, 2), (3, 12, 1), (60, -12, -4)])
def test_out_of_interleaved_strides_that_do_not_overlap_gets_every_result(strides):
    a = corner_image((4, 5, 3), np.uint8, 255, seed=13)
    out = strided_out(a.shape, strides)
    assert hsvscale.adjust(a, 30, -5, out=out) is out
    assert np.array_equal(out, reference_adjust(a, "RGB", 255, 30, -5))


def test_a_refused_sample_is_a_sample_error_saying_where():
    with pytest.raises(hsvscale.SampleError) as caught:
        hsvscale.adjust(above_maxval(), maxval=4095)
    e = caught.value
    assert isinstance(e, ValueError)
    assert (e.row, e.column, e.channel, e.sample, e.maxval) == (2, 3, 1, 4096, 4095)
    # Carried whole across processes, as a dask worker's error is.
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is hsvscale.SampleError and str(back) == str(e)
    assert (back.row, back.column, back.channel, back.sample, back.maxval) == (2, 3, 1, 4096, 4095)


def test_a_refused_out_is_left_as_it_was():
    out = np.full((4, 5, 3), 9, np.uint8)
    for bad in [dict(maxval=0), dict(layout="ARGB"), dict(normalize=(5, 1))]:
        with pytest.raises(ValueError):
            hsvscale.adjust(img(), 10, out=out, **bad)
        assert (out == 9).all()


def test_alpha_is_never_checked_against_maxval():
    # Alpha is copied untouched, whatever it holds.
    a = np.array([[[100, 200, 50, 4095], [1, 2, 3, 65535]]], np.uint16)
    got = hsvscale.adjust(a, 50, maxval=4095)
    assert np.array_equal(got[..., 3], a[..., 3])
    assert np.array_equal(got, reference_adjust(a, "RGBA", 4095, 50))


# --- the functions as Python sees them -----------------------------------------------------------

def public_functions():
    functions = {"adjust": hsvscale.adjust, "value_range": hsvscale.value_range,
                 "adjust_image": hsvscale.adjust_image}
    try:
        functions["dask.adjust"] = importlib.import_module("hsvscale.dask").adjust
    except ImportError:  # dask is not installed: its tests skip
        pass
    return functions


def test_every_public_function_has_a_signature_and_pickles():
    expected = {
        "adjust": "(a, saturation=0, value=0, normalize=False, *, hue=0, fine=False, threads=1, layout=None, maxval=None, "
                  "out=None)",
        "value_range": "(a, *, layout=None, maxval=None, fine=False)",
        "adjust_image": "(im, saturation=0, value=0, normalize=False, *, hue=0, fine=False, threads=1)",
        "dask.adjust": "(x, saturation=0, value=0, normalize=False, *, hue=0, fine=False, threads=1, layout=None, maxval=None)",
    }
    for name, function in public_functions().items():
        assert str(inspect.signature(function)) == expected[name], name
        assert pickle.loads(pickle.dumps(function)) is function, name
        assert "PyCapsule" not in pydoc.render_doc(function), name


ARGUMENT_MISTAKES = [
    (lambda a: hsvscale.adjust(a, sat=5), "adjust() got an unexpected keyword argument 'sat'"),
    (lambda a: hsvscale.adjust(), "adjust() missing 1 required positional argument: 'a'"),
    (lambda a: hsvscale.adjust(a, 0, 0, False, 5), "adjust() takes from 1 to 4 positional arguments but 5 were given"),
    (lambda a: hsvscale.adjust(a, 5, saturation=6), "adjust() got multiple values for argument 'saturation'"),
    (lambda a: hsvscale.value_range(a, "RGB"), "value_range() takes 1 positional argument but 2 were given"),
    (lambda a: hsvscale.value_range(a, normalize=True), "value_range() got an unexpected keyword argument 'normalize'"),
    (lambda a: hsvscale.adjust_image(a, layout="RGB"), "adjust_image() got an unexpected keyword argument 'layout'"),
    (lambda a: hsvscale.adjust_image(), "adjust_image() missing 1 required positional argument: 'im'"),
    (lambda a: hsvscale.adjust(out=a), "adjust() missing 1 required positional argument: 'a'"),
]


@pytest.mark.parametrize("call, message", ARGUMENT_MISTAKES, ids=[m for _, m in ARGUMENT_MISTAKES])
def test_argument_mistakes_get_python_s_own_words(call, message):
    with pytest.raises(TypeError) as caught:
        call(img())
    assert str(caught.value) == message


def test_every_argument_may_be_passed_by_name():
    a = corner_image((4, 5, 3), np.uint8, 250, seed=44)
    got = hsvscale.adjust(a=a, saturation=20, value=-5, normalize=True, hue=10, layout="BGR", maxval=250)
    assert np.array_equal(got, reference_adjust(a, "BGR", 250, 20, -5, True, hue=10))
    assert hsvscale.value_range(a=a, layout="RGB", maxval=255) == reference_range(a, "RGB", 255)


# --- batches -------------------------------------------------------------------------------------

@pytest.mark.parametrize("layout, kind", [("RGB", (np.uint8, 255)), ("ARGB", (np.uint16, 4095)), ("L", (np.uint8, 100))])
def test_a_batch_is_adjusted_image_by_image_each_over_its_own_range(layout, kind):
    dtype, maxval = kind
    # Images of very different ranges, so that one range for all would differ.
    images = [corner_image((5, 6, CHANNELS[layout]), dtype, maxval, seed=40 + i) // (i + 1) for i in range(4)]
    batch = np.stack(images)
    for settings in [(30, -10, False), (-20, 15, True), (0, 0, (100, 800))]:
        got = hsvscale.adjust(batch, *settings, layout=layout, maxval=maxval)
        assert got.shape == batch.shape and got.dtype == batch.dtype
        for i, image in enumerate(images):
            assert np.array_equal(got[i], reference_adjust(image, layout, maxval, *settings)), (i, settings)
    with pytest.raises(ValueError, match=r"is a batch, whose images each have a range: \[hsvscale.value_range"):
        hsvscale.value_range(batch, layout=layout, maxval=maxval)
    # In place, on every other image of a batch viewed backwards.
    view = batch[::-2]
    expected = [reference_adjust(image, layout, maxval, 25, 0, True) for image in images[::-2]]
    assert hsvscale.adjust(view, 25, normalize=True, layout=layout, maxval=maxval, out=view) is view
    assert all(np.array_equal(v, e) for v, e in zip(view, expected))
    assert np.array_equal(batch[0], images[0]) and np.array_equal(batch[2], images[2])


def test_a_refused_sample_in_a_batch_names_its_image():
    batch = np.full((3, 4, 5, 3), 4095, np.uint16)
    batch[2, 1, 3, 0] = 4096
    with pytest.raises(hsvscale.SampleError) as caught:
        hsvscale.adjust(batch, maxval=4095)
    assert "sample 4096 at row 1, column 3, channel 0 of image 2 is above maxval 4095" in str(caught.value)
    e = caught.value
    assert (e.image, e.row, e.column, e.channel) == (2, 1, 3, 0)
    with pytest.raises(hsvscale.SampleError) as caught:
        hsvscale.adjust(above_maxval(), maxval=4095)
    assert caught.value.image is None


# --- empty arrays --------------------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(0, 5, 3), (5, 0), (0, 0, 4), (3, 0, 2), (0, 4, 5, 3), (2, 0, 5, 1), (2, 4, 0, 3)])
def test_empty_in_gives_empty_out(shape):
    a = img(shape, np.uint16)
    got = hsvscale.adjust(a, 30, normalize=True, maxval=4095)
    assert got.shape == shape and got.dtype == a.dtype and not np.shares_memory(got, a)
    out = img(shape, np.uint16)
    assert hsvscale.adjust(a, 30, out=out) is out
    # The arguments are checked all the same.
    with pytest.raises(ValueError, match="maxval 0"):
        hsvscale.adjust(a, maxval=0)
    with pytest.raises(TypeError, match="float"):
        hsvscale.adjust(a, 1.5)
    if len(shape) < 4:
        with pytest.raises(ValueError, match="has no pixels, so no value range"):
            hsvscale.value_range(a)


def test_a_zero_width_range_leaves_value_as_it_is_and_says_so():
    a = corner_image((6, 7, 3), np.uint8, 255, seed=41)
    for point in (0, 500, 1000):
        assert np.array_equal(hsvscale.adjust(a, 20, normalize=(point, point)), hsvscale.adjust(a, 20))
    # The docstring says what a range does, this included.
    assert "min == max leaves every value as it is" in " ".join(hsvscale.adjust.__doc__.split())


# --- channels in reverse order -------------------------------------------------------------------

@pytest.mark.parametrize("layout", ["RGB", "BGR", "RGBA", "ARGB", "LA"])
@pytest.mark.parametrize("which", ["input", "out", "both"])
def test_channels_reversed_in_the_input_or_out_give_the_samples_results(layout, which):
    base = corner_image((7, 9, CHANNELS[layout]), np.uint16, 4095, seed=42)
    reversed_view = base[..., ::-1]
    expected = reference_adjust(np.ascontiguousarray(reversed_view), layout, 4095, 35, -10, True)
    a = np.ascontiguousarray(reversed_view) if which == "out" else reversed_view
    out = np.zeros(base.shape, base.dtype) if which == "input" else np.zeros_like(base)[..., ::-1]
    assert hsvscale.adjust(a, 35, -10, True, layout=layout, maxval=4095, out=out) is out
    assert np.array_equal(out, expected)
    assert np.array_equal(hsvscale.adjust(a, 35, -10, True, layout=layout, maxval=4095), expected)
    # In place on the view itself.
    hsvscale.adjust(reversed_view, 35, -10, True, layout=layout, maxval=4095, out=reversed_view)
    assert np.array_equal(reversed_view, expected)


def test_a_refused_sample_in_reversed_channels_is_named_by_the_view_s_channel():
    a = np.full((3, 4, 4), 4000, np.uint16)
    a[1, 2, 0] = 4096                                    # channel 3 of the view: alpha in RGBA, not checked
    a[2, 3, 1] = 4097                                    # channel 2 of the view: blue
    with pytest.raises(hsvscale.SampleError) as caught:
        hsvscale.adjust(a[..., ::-1], layout="RGBA", maxval=4095)
    assert (caught.value.row, caught.value.column, caught.value.channel, caught.value.sample) == (2, 3, 2, 4097)


def test_channels_reversed_are_read_as_they_lie_not_copied():
    # numpy reports its arrays' memory to tracemalloc: the call's peak is its
    # result's, with no copy of the input beside it.
    a = corner_image((128, 256, 3), np.uint8, 255, seed=43)
    for view in (a, a[..., ::-1]):
        tracemalloc.start()
        try:
            result = hsvscale.adjust(view, 30, layout="BGR")
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert peak < a.nbytes * 1.5, f"{peak} bytes for a result of {a.nbytes}"
        assert result.flags.c_contiguous
    assert np.array_equal(hsvscale.adjust(a[..., ::-1], 30), hsvscale.adjust(a[..., ::-1].copy(), 30))


def test_threads_share_an_image_out_and_give_one_thread_s_bytes():
    # Large enough that the library shares it out (about 32,000 pixels and up).
    rng = np.random.default_rng(7)
    a = rng.integers(0, 65536, (300, 200, 3), dtype=np.uint16)
    one = hsvscale.adjust(a, 25, -10, hue=40)
    assert np.array_equal(one, per_pixel(a, "RGB", 65535, 25, -10, hue=40))
    for threads in (0, 2, 3, 8):
        assert np.array_equal(hsvscale.adjust(a, 25, -10, hue=40, threads=threads), one), threads
    assert np.array_equal(hsvscale.adjust(a, normalize=True, threads=2), hsvscale.adjust(a, normalize=True))
    for bad, error in ((-1, ValueError), (257, ValueError), (1.5, TypeError), (True, TypeError)):
        with pytest.raises(error, match="threads"):
            hsvscale.adjust(a, threads=bad)
