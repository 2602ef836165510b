#!/usr/bin/python3
"""The Python module against the alternatives, and the binding's own cost.

On a 4096 x 4096 photograph-like array (smooth gradients with noise, many
colours, made here) and, when the build has bench/make_image, the program's
benchmark photograph and camera photograph: hsvscale.adjust against OpenCV's 8-bit HSV round trip
on one thread (cvtColor to HSV_FULL, S and V scaled, back) and against
scikit-image's rgb2hsv/hsv2rgb (on a crop: it is slow). Then the binding: a
1x1 call, a large call against the same C call made through ctypes on the
shared library, and two Python threads over two halves against one call.
Best of several runs each; prints a table. The module keeps each thread's
last plan, so the C calls it is set against reuse one plan too.

With --dask SIDE, also the peak memory of hsvscale.dask.adjust with and
without normalize=True on a SIDE x SIDE image made chunk by chunk. With
--reversed SIDE, also the peak memory and time of hsvscale.adjust on a
SIDE x SIDE RGB array and on its channels reversed, a[..., ::-1].

Usage: bench/python_bench.py [--build DIR] [--runs N] [--size N] [--dask SIDE] [--reversed SIDE]
Needs Debian's python3 with numpy (OpenCV and scikit-image rows are left out
when those are missing).
"""
import argparse
import ctypes
import os
import subprocess
import sys
import threading
import time

import numpy as np

SIZE = 4096
SATURATION, VALUE = 20, -10
HUE = 30  # the rows with a hue rotation too
CROP = 512  # scikit-image's side


def photo_like(size, seed=7):
    """Broad colour gradients with per-sample noise: many colours, smooth regions."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
    r = 0.55 + 0.35 * np.sin(3.1 * x + 1.3 * y)
    g = 0.45 + 0.30 * np.cos(2.3 * y - 0.7 * x)
    b = 0.35 + 0.30 * np.sin(1.7 * (x + y) + 2.0)
    rgb = np.stack([r, g, b], axis=2) * 255 + rng.normal(0, 3, (size, size, 3)).astype(np.float32)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def program_photo(build, size, kind="photo"):
    """One of the program's benchmark photographs (bench/make_image photo or camera), as an array."""
    tool = os.path.join(build, "bench", "make_image")
    if not os.access(tool, os.X_OK):
        return None
    data = subprocess.run([tool, kind, str(size), str(size)], stdout=subprocess.PIPE, check=True).stdout
    header = b"P6\n%d %d\n255\n" % (size, size)
    assert data.startswith(header), data[:20]
    return np.frombuffer(data[len(header):], np.uint8).reshape(size, size, 3)


def colours(a):
    packed = (a[..., 0].astype(np.uint32) << 16) | (a[..., 1].astype(np.uint32) << 8) | a[..., 2]
    return len(np.unique(packed))


def best(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def best_per_call(call, count, runs):
    def many():
        for _ in range(count):
            call()
    return best(many, runs) / count


# --- the C call through ctypes -------------------------------------------------------------------

HSVSCALE_RGB = 2


class Image(ctypes.Structure):
    """hsvscale_image of version 2.0."""
    _fields_ = [("size", ctypes.c_uint32), ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("layout", ctypes.c_uint32), ("bits", ctypes.c_uint32), ("maxval", ctypes.c_uint32),
                ("byte_order", ctypes.c_uint32), ("pixels", ctypes.c_void_p), ("stride", ctypes.c_ssize_t)]


class Range(ctypes.Structure):
    _fields_ = [("min", ctypes.c_uint32), ("max", ctypes.c_uint32)]


class Settings(ctypes.Structure):
    """hsvscale_settings of version 2.0."""
    _fields_ = [("size", ctypes.c_uint32), ("saturation", ctypes.c_int32), ("value", ctypes.c_int32),
                ("normalize", ctypes.c_uint32), ("range", Range), ("path", ctypes.c_char_p)]


def c_adjust(build):
    """hsvscale_adjust on packed RGB uint8 arrays, through the shared library; None without it."""
    path = os.path.join(build, "lib", "libhsvscale.so.2")
    if not os.path.exists(path):
        return None
    lib = ctypes.CDLL(path)
    lib.hsvscale_adjust.argtypes = [ctypes.POINTER(Image)] * 2 + [ctypes.POINTER(Settings), ctypes.c_void_p]
    lib.hsvscale_plan_adjust.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(Image)] * 2 + [ctypes.c_void_p]
    # Filled here rather than by the init functions, which would write a
    # newer library's longer struct past these: the size says which fields
    # the caller knows, and the library gives the rest their defaults.
    settings = Settings(size=ctypes.sizeof(Settings), saturation=SATURATION, value=VALUE)
    plan = ctypes.c_void_p()
    assert lib.hsvscale_plan_new(8, 0, ctypes.byref(settings), ctypes.byref(plan)) == 0

    def image(a):
        h, w = a.shape[:2]
        return Image(size=ctypes.sizeof(Image), width=w, height=h, layout=HSVSCALE_RGB, bits=8,
                     pixels=a.ctypes.data)  # host order, packed rows

    def call(a, out, planned=False):
        """hsvscale_adjust, or with planned hsvscale_plan_adjust on one plan made beforehand."""
        i, o = image(a), image(out)
        if planned:
            status = lib.hsvscale_plan_adjust(plan, ctypes.byref(i), ctypes.byref(o), None)
        else:
            status = lib.hsvscale_adjust(ctypes.byref(i), ctypes.byref(o), ctypes.byref(settings), None)
        assert status == 0, status
    return call


# --- the others ----------------------------------------------------------------------------------

def opencv_round_trip(cv2, a, saturation=SATURATION, value=VALUE):
    hsv = cv2.cvtColor(a, cv2.COLOR_RGB2HSV_FULL)
    h, s, v = cv2.split(hsv)
    s = cv2.convertScaleAbs(s, alpha=1 + saturation / 100)
    v = cv2.convertScaleAbs(v, alpha=1 + value / 100)
    return cv2.cvtColor(cv2.merge([h, s, v]), cv2.COLOR_HSV2RGB_FULL)


def skimage_round_trip(color, a):
    hsv = color.rgb2hsv(a)
    hsv[..., 1] = np.minimum(hsv[..., 1] * (1 + SATURATION / 100), 1)
    hsv[..., 2] = np.minimum(hsv[..., 2] * (1 + VALUE / 100), 1)
    return np.round(color.hsv2rgb(hsv) * 255).astype(np.uint8)


def in_two_threads(hsvscale, a, out):
    half = a.shape[0] // 2
    threads = [threading.Thread(target=hsvscale.adjust, args=(a[s], SATURATION, VALUE), kwargs={"out": out[s]})
               for s in (slice(0, half), slice(half, None))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", type=int, default=SIZE, help="side of the arrays (a quick look: 512)")
    parser.add_argument("--dask", type=int, default=0, metavar="SIDE",
                        help="also the peak memory of hsvscale.dask.adjust on a SIDE x SIDE image (needs dask)")
    parser.add_argument("--reversed", type=int, default=0, metavar="SIDE",
                        help="also the peak memory of hsvscale.adjust on a[..., ::-1], SIDE x SIDE")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import hsvscale

    rows = []  # (what, time in seconds, pixels, note)

    def row(what, seconds, pixels, note=""):
        rows.append((what, seconds, pixels, note))
        print(f"  {what}: {seconds * 1e3:.3f} ms", file=sys.stderr)

    size = args.size
    photos = [("photograph-like array", photo_like(size))]
    for kind, name in (("photo", "the program's benchmark photograph"),
                       ("camera", "the program's camera photograph")):
        made = program_photo(args.build, size, kind)
        if made is not None:
            photos.append((name, made))
    try:
        import cv2
        cv2.setNumThreads(1)
    except ImportError:
        cv2 = None
    try:
        from skimage import color
    except ImportError:
        color = None

    px = size * size
    against_opencv = {}  # name: (hsvscale's time, OpenCV's)
    for name, a in photos:
        note = f"{colours(a):,} colours"
        out = np.empty_like(a)
        ours = best(lambda: hsvscale.adjust(a, SATURATION, VALUE, out=out), args.runs)
        row(f"{name}: hsvscale.adjust, 8-bit", ours, px, note)
        row(f"{name}: hsvscale.adjust, 8-bit, hue={HUE}",
            best(lambda: hsvscale.adjust(a, SATURATION, VALUE, hue=HUE, out=out), args.runs), px)
        if cv2 is not None:
            theirs = best(lambda: opencv_round_trip(cv2, a), args.runs)
            against_opencv[name] = (ours, theirs)
            row(f"{name}: OpenCV round trip, 1 thread", theirs, px,
                f"{np.mean((opencv_round_trip(cv2, a, 0, 0) == a).all(axis=2)):.1%} of pixels back unchanged "
                f"at no change (hsvscale: "
                f"{np.mean((hsvscale.adjust(a) == a).all(axis=2)):.1%}); "
                f"{np.mean((opencv_round_trip(cv2, a) == hsvscale.adjust(a, SATURATION, VALUE)).all(axis=2)):.1%}"
                f" of pixels agree with hsvscale")
    a = photos[0][1]
    if color is not None:
        side = min(CROP, size)
        crop = np.ascontiguousarray(a[:side, :side])
        row(f"scikit-image rgb2hsv/hsv2rgb, {side}x{side} crop", best(lambda: skimage_round_trip(color, crop), 2),
            side * side)
    deep = (a.astype(np.uint16) << 8) | a
    out16 = np.empty_like(deep)
    row("photograph-like array: hsvscale.adjust, 16-bit", best(lambda: hsvscale.adjust(deep, SATURATION, VALUE,
                                                                                           out=out16), args.runs), px)

    # The binding's own cost.
    out = np.empty_like(a)
    c_call = c_adjust(args.build)
    large = best(lambda: hsvscale.adjust(a, SATURATION, VALUE, out=out), args.runs)
    if c_call is not None:
        c_out = np.empty_like(a)
        c_large = best(lambda: c_call(a, c_out, planned=True), args.runs)
        assert np.array_equal(c_out, out)
        row("large call, C hsvscale_plan_adjust through ctypes", c_large, px)
        row("large call, hsvscale.adjust", large, px, f"{large / c_large - 1:+.1%} against the C call")
    one = np.array([[[10, 20, 30]]], np.uint8)
    one_out = np.empty_like(one)
    row("1x1, hsvscale.adjust", best_per_call(lambda: hsvscale.adjust(one, SATURATION, VALUE), 2000, args.runs), 1)
    row("1x1, hsvscale.adjust(out=)", best_per_call(lambda: hsvscale.adjust(one, SATURATION, VALUE, out=one_out),
                                                     2000, args.runs), 1)
    if c_call is not None:
        row("1x1, C hsvscale_adjust through ctypes", best_per_call(lambda: c_call(one, one_out), 2000, args.runs), 1,
            "ctypes' own cost included")
        row("1x1, C hsvscale_plan_adjust through ctypes",
            best_per_call(lambda: c_call(one, one_out, planned=True), 2000, args.runs), 1,
            "one plan made beforehand; ctypes' own cost included")
    two = best(lambda: in_two_threads(hsvscale, a, out), args.runs)
    assert np.array_equal(out, hsvscale.adjust(a, SATURATION, VALUE))
    row("two Python threads over two halves", two, px, f"{two / large:.2f}x the time of one call")

    print(f"\n{size} x {size} unless said; -saturation {SATURATION} -value {VALUE}; best of {args.runs}; "
          f"{os.cpu_count()} processors\n")
    print("| what | time | ns/pixel | |")
    print("|---|---:|---:|---|")
    for what, seconds, pixels, note in rows:
        shown = f"{seconds * 1e3:.1f} ms" if seconds >= 1e-3 else f"{seconds * 1e6:.2f} us"
        per_pixel = f"{seconds / pixels * 1e9:.1f}" if pixels > 1 else ""
        print(f"| {what} | {shown} | {per_pixel} | {note} |")
    camera = against_opencv.get("the program's camera photograph")
    if camera is not None:
        ratio = camera[0] / camera[1]
        print(f"\ntarget: the camera photograph, hsvscale.adjust on one thread against OpenCV's round trip: "
              f"{ratio:.3f}x, <= 0.3x {'met' if ratio <= 0.3 else 'NOT MET'}")
    if args.dask:
        dask_memory(hsvscale, args.dask)
    if args.reversed:
        reversed_memory(hsvscale, args.reversed, args.runs)


def reversed_memory(hsvscale, side, runs):
    """Peak memory (numpy's allocations, traced, beyond the input) and time of hsvscale.adjust on an
    RGB array and on the same array's channels reversed."""
    import tracemalloc

    a = photo_like(side)
    print(f"\nhsvscale.adjust on a {side} x {side} RGB array of {a.nbytes / 2**20:.0f} MiB; best of {runs}\n")
    print("| call | peak of numpy's memory | time |")
    print("|---|---:|---:|")
    for what, view in (("adjust(a)", a), ("adjust(a[..., ::-1])", a[..., ::-1])):
        tracemalloc.start()
        hsvscale.adjust(view, SATURATION, VALUE)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        seconds = best(lambda: hsvscale.adjust(view, SATURATION, VALUE), runs)
        print(f"| {what} | {peak / 2**20:.0f} MiB | {seconds * 1e3:.1f} ms |")


# --- Dask's memory with normalize=True -------------------------------------------------------------

DASK_CHUNK_ROWS = 256


def dask_memory(hsvscale, side):
    """Peak memory (numpy's allocations, traced) of hsvscale.dask.adjust over an image whose chunks are
    made as they are needed, as a decoder or a Zarr read makes them, each adjusted chunk summed where it
    is made: normalize=False and True, on Dask's threaded scheduler with two workers."""
    import tracemalloc

    import dask
    import dask.array as da
    import hsvscale.dask

    def chunk(block_info=None):
        (top, bottom), (left, right), _ = block_info[None]["array-location"]
        return np.random.default_rng(top).integers(40, 200, (bottom - top, right - left, 3), dtype=np.uint8)

    rows = (DASK_CHUNK_ROWS,) * (side // DASK_CHUNK_ROWS)
    x = da.map_blocks(chunk, chunks=(rows, (side,), (3,)), dtype=np.uint8)
    image = len(rows) * DASK_CHUNK_ROWS * side * 3
    print(f"\nhsvscale.dask.adjust(x, 20, normalize=...).sum() on a {len(rows) * DASK_CHUNK_ROWS} x {side} x 3 "
          f"image of {image / 2**20:.0f} MiB in {len(rows)} chunks of {image / len(rows) / 2**20:.1f} MiB; "
          f"threaded scheduler, 2 workers\n")
    print("| normalize | peak of numpy's memory | time |")
    print("|---|---:|---:|")
    for normalize in (False, True):
        total = hsvscale.dask.adjust(x, SATURATION, normalize=normalize).sum(dtype=np.uint64)
        tracemalloc.start()
        start = time.perf_counter()
        with dask.config.set(scheduler="threads", num_workers=2):
            total.compute()
        seconds = time.perf_counter() - start
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        print(f"| {normalize} | {peak / 2**20:.0f} MiB | {seconds:.2f} s |")


if __name__ == "__main__":
    main()
