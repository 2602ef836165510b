"""What the Python tests share: the arithmetic written out again from its
documented integer formulas (a reference independent of the C code), the
built program run on the same samples, and small images that reach the
formulas' corners."""
import os
import subprocess

import pytest

np = pytest.importorskip("numpy", reason="numpy is not installed (Debian: python3-numpy)")

HSVSCALE_BIN = os.environ.get("HSVSCALE_BIN")
# adjust_pixel itself, colour/hsv.h's, as a tool (tests/pixel_reference.cpp).
PIXEL_REFERENCE = os.environ.get("HSVSCALE_PIXEL_REFERENCE")

# Where each layout keeps red, green and blue (grey: the grey sample) and alpha.
LAYOUTS = {
    "L": ([0], None), "LA": ([0], 1),
    "RGB": ([0, 1, 2], None), "BGR": ([2, 1, 0], None),
    "RGBA": ([0, 1, 2], 3), "BGRA": ([2, 1, 0], 3),
    "ARGB": ([1, 2, 3], 0), "ABGR": ([3, 2, 1], 0),
}
CHANNELS = {name: len(colour) + (alpha is not None) for name, (colour, alpha) in LAYOUTS.items()}
# (dtype, maxval): both depths, and maxvals that do not round-trip exactly.
KINDS = [(np.uint8, 255), (np.uint16, 65535), (np.uint16, 4095), (np.uint8, 100)]


# --- the arithmetic, as written in colour/hsv.cpp ------------------------------------------------

def div(a, b):
    """C's division, truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def rgb_to_hsv(r, g, b):
    v, m = max(r, g, b), min(r, g, b)
    s = 0 if v == 0 else div((v - m) * 1000, v)
    if s == 0:
        return 0, 0, v
    d = v - m
    r2, g2, b2 = div((v - r) * 1000, d), div((v - g) * 1000, d), div((v - b) * 1000, d)
    h = 0
    if r == v:
        h = b2 - g2
    if g == v:
        h = 2000 + r2 - b2
    if b == v:
        h = 4000 + g2 - r2
    h *= 60
    if h < 0:
        h += 360000
    return h, s, v


def hsv_to_rgb(h, s, v):
    if s == 0:
        return v, v, v
    h6 = div(h, 60)
    sector = div(h6, 1000)
    f = h6 - sector * 1000
    p = div((1000 - s) * v, 1000)
    q = div((1000 - div(s * f, 1000)) * v, 1000)
    t = div((1000 - div((1000 - f) * s, 1000)) * v, 1000)
    return [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][min(sector, 5)]


def adjust_pixel(rgb, maxval, saturation, value, value_range, hue=0):
    """One pixel; saturation and value are percent changes as the options take them, hue degrees."""
    up = [div(c * 1000 + maxval - 1, maxval) for c in rgb]
    h, s, v = rgb_to_hsv(*up)
    if value_range is not None:
        lo, hi = value_range
        if hi > lo:
            v = min(max(div((v - lo) * 1000, hi - lo), 0), 1000)
    h = (h + 1000 * hue) % 360000                                # Python's % is never negative
    s = min(div(max(0, 100 + saturation) * s, 100), 1000)
    v = min(div(max(0, 100 + value) * v, 100), 1000)
    return [div(c * maxval, 1000) for c in hsv_to_rgb(h, s, v)]


def pixel_value(rgb, maxval):
    return div(max(rgb) * 1000 + maxval - 1, maxval)


def reference_range(a, layout, maxval):
    colour, _ = LAYOUTS[layout]
    values = [pixel_value([int(p[c]) for c in colour], maxval) for p in pixels(a)]
    return min(values), max(values)


def reference_adjust(a, layout, maxval, saturation=0, value=0, normalize=False, hue=0):
    """hsvscale.adjust written out pixel by pixel."""
    colour, _ = LAYOUTS[layout]
    value_range = reference_range(a, layout, maxval) if normalize is True else normalize or None
    out = np.array(a, copy=True)
    flat = pixels(out)
    for p in flat:
        rgb = [int(p[c]) for c in colour]
        rgb = rgb * 3 if len(rgb) == 1 else rgb
        got = adjust_pixel(rgb, maxval, saturation, value, value_range, hue)
        for place, sample in zip(colour, got):
            p[place] = sample
    return out


def _pixel_reference(a, layout, maxval, fine, *args):
    """tests/pixel_reference's answer for the array's colour pixels."""
    if not PIXEL_REFERENCE:
        pytest.skip("HSVSCALE_PIXEL_REFERENCE (the build's tests/pixel_reference) is not set")
    colour, _ = LAYOUTS[layout]
    rgb = np.repeat(pixels(np.asarray(a))[:, colour], 3 // len(colour), axis=1)
    text = "\n".join(" ".join(map(str, p)) for p in rgb.tolist())
    command = [PIXEL_REFERENCE, "millionths" if fine else "thousandths", str(maxval), *map(str, args)]
    return subprocess.run(command, input=text, capture_output=True, text=True, check=True).stdout.split()


def per_pixel_range(a, layout, maxval, fine=False):
    """The value range as the C per-pixel arithmetic takes it, in its unit."""
    low, high = _pixel_reference(a, layout, maxval, fine, "range")
    return int(low), int(high)


def per_pixel(a, layout, maxval, saturation=0, value=0, normalize=False, hue=0, fine=False):
    """adjust_pixel, the C per-pixel function itself, over the array's pixels:
    in millionths with fine=True, as the library's fine arithmetic."""
    if normalize is True:
        normalize = per_pixel_range(a, layout, maxval, fine)
    got = _pixel_reference(a, layout, maxval, fine, max(0, 100 + saturation), max(0, 100 + value), hue,
                           *(normalize or ()))
    got = np.array(got, dtype=np.int64).reshape(-1, 3)
    out = np.array(a, copy=True)
    flat = pixels(out)
    for i, place in enumerate(LAYOUTS[layout][0]):
        flat[:, place] = got[:, i]
    return out


def pixels(a):
    """Every pixel of an (H, W) or (H, W, C) array as a writable row of its samples."""
    return a.reshape(a.shape[0] * a.shape[1], -1) if a.ndim == 3 else a.reshape(-1, 1)


# --- images --------------------------------------------------------------------------------------

def corner_image(shape, dtype, maxval, seed=1):
    """Random samples up to maxval, with black, full scale, greys, primaries and ties among them."""
    rng = np.random.default_rng(seed)
    a = rng.integers(0, maxval + 1, size=shape, dtype=np.int64)
    flat = pixels(a)
    specials = [0, maxval, maxval // 2, 1, maxval - 1]
    for i, s in enumerate(specials):
        flat[i % len(flat)] = s                                  # greys and the ends
    if flat.shape[1] >= 3:
        ties = [(maxval, maxval, 0), (0, maxval, maxval), (maxval, 0, maxval), (maxval, 0, 0),
                (7 % (maxval + 1), 7 % (maxval + 1), 3 % (maxval + 1)), (0, 0, maxval)]
        for i, t in enumerate(ties):
            flat[(len(specials) + i) % len(flat), :3] = t
    return a.astype(dtype)


# --- the program ---------------------------------------------------------------------------------

def _samples_bytes(a, maxval):
    return a.astype(">u2" if maxval > 255 else np.uint8).tobytes()


def run_program(a, layout, maxval, options):
    """The built program's result for the array's pixels, as an array of the same layout."""
    if HSVSCALE_BIN is None:
        pytest.skip("HSVSCALE_BIN does not name the built program")
    colour, alpha = LAYOUTS[layout]
    h, w = a.shape[:2]
    grid = a.reshape(h, w, -1)
    rgb = grid[..., colour]
    if alpha is None and len(colour) == 3:
        data = b"P6\n%d %d\n%d\n" % (w, h, maxval) + _samples_bytes(rgb, maxval)
    elif alpha is None:
        data = b"P5\n%d %d\n%d\n" % (w, h, maxval) + _samples_bytes(rgb, maxval)
    else:
        tuples = np.concatenate([rgb, grid[..., [alpha]]], axis=2)
        kind = b"RGB_ALPHA" if len(colour) == 3 else b"GRAYSCALE_ALPHA"
        data = (b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n"
                % (w, h, tuples.shape[2], maxval, kind)) + _samples_bytes(tuples, maxval)
    done = subprocess.run([HSVSCALE_BIN, *options], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode == 0, done.stderr.decode()
    header_end, depth = _header(done.stdout)
    raw = np.frombuffer(done.stdout[header_end:], dtype=">u2" if maxval > 255 else np.uint8)
    got = raw.reshape(h, w, depth)
    out = np.array(grid, copy=True)
    # Grey comes back as (g, g, g): its first sample is the grey.
    for place, sample in zip(colour, range(3)):
        out[..., place] = got[..., sample]
    if alpha is not None:
        out[..., alpha] = got[..., 3]
    return out.reshape(a.shape), done.stderr.decode()


def _header(data):
    """Where the raster starts and the depth of the program's output (P6, or P7 with alpha)."""
    if data.startswith(b"P6"):
        fields, pos = [], 2
        while len(fields) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while data[pos:pos + 1].isdigit():
                pos += 1
            fields.append(int(data[start:pos]))
        return pos + 1, 3
    assert data.startswith(b"P7"), data[:20]
    end = data.index(b"ENDHDR\n") + len(b"ENDHDR\n")
    depth = int(data[:end].split(b"DEPTH ")[1].split(b"\n")[0])
    return end, depth
