#!/usr/bin/python3
"""Makes the before/after pictures of the README and docs/usage.md from the
bundled test card, and the pair of docs/recipes.md that shows what the fine
arithmetic keeps of a 16-bit ramp.

Runs the built hsvscale at a few settings and saves each result as a PNG in
docs/; prints the levels of the ramp at each setting the recipes page counts.
A documentation tool only: it runs with Debian's /usr/bin/python3 (the
line above) and needs Debian's python3-pil for the PNG files, which the program
does not use. Another python3 works if it has Pillow.
Usage: docs/make_pictures.py [BUILD_DIR]
"""
import io
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CARD = "examples/testcard.ppm"
# file name, shell command (run from the project root with $HSVSCALE set)
PICTURES = [
    ("original.png", f"hsvscale {CARD}"),
    ("saturation-plus-60.png", f"hsvscale -saturation 60 {CARD}"),
    ("saturation-minus-60.png", f"hsvscale -saturation -60 {CARD}"),
    ("value-minus-40.png", f"hsvscale -value -40 {CARD}"),
    ("dimmed.png", f"hsvscale -value -60 {CARD}"),
    ("dimmed-normalized.png", f"hsvscale -value -60 {CARD} | hsvscale -normalize"),
    ("saturation-minus-100.png", f"hsvscale -saturation -100 {CARD}"),
    ("hue-plus-60.png", f"hsvscale -hue 60 {CARD}"),
    ("hue-plus-180.png", f"hsvscale -hue 180 {CARD}"),
    ("hue-minus-30-saturation-plus-40.png", f"hsvscale -hue -30 -saturation 40 {CARD}"),
]

# The 16-bit ramp: one hue and saturation, value up in even steps. More levels
# than thousandths can hold (1,001), so the two arithmetics part on it; the
# tests of the recipes page count on the same ramp.
RAMP_LEVELS = 2048
RAMP_MAXVAL = 65535
# The settings whose levels the recipes page counts, and the pair it shows.
RAMP_SETTINGS = ["", "-fine", "-s 20", "-fine -s 20"]
RAMP_PICTURES = [("ramp-s20.png", "-s 20"), ("ramp-s20-fine.png", "-fine -s 20")]
# The pictures magnify a window of the ramp's levels: each level a few pixels
# wide, each channel a band of its own stretched over the 8 bits.
WINDOW = range(1024, 1152)
LEVEL_WIDTH, BAND_HEIGHT = 6, 32


def ramp():
    """The ramp as a raw PPM, RAMP_LEVELS pixels wide and one high."""
    samples = bytearray()
    for i in range(RAMP_LEVELS):
        level = i * RAMP_MAXVAL // (RAMP_LEVELS - 1)
        for sample in (level, level // 2, level // 4):
            samples += sample.to_bytes(2, "big")
    return b"P6\n%d 1\n%d\n" % (RAMP_LEVELS, RAMP_MAXVAL) + bytes(samples)


def ramp_pixels(ppm):
    """The (red, green, blue) of each pixel of a ramp as hsvscale writes it."""
    magic, size, maxval, samples = ppm.split(b"\n", 3)
    if magic != b"P6" or size != b"%d 1" % RAMP_LEVELS or int(maxval) != RAMP_MAXVAL:
        sys.exit(f"make_pictures: not the ramp: {ppm[:24]!r}")
    values = [int.from_bytes(samples[i:i + 2], "big") for i in range(0, len(samples), 2)]
    return list(zip(values[0::3], values[1::3], values[2::3]))


def levels(pixels):
    """Distinct colours, then distinct levels of red, green and blue."""
    return [len(set(pixels))] + [len({p[c] for p in pixels}) for c in range(3)]


def adjust_ramp(program, options):
    done = subprocess.run([program, *options.split()], input=ramp(), stdout=subprocess.PIPE, check=True)
    return ramp_pixels(done.stdout)


def magnified(pixels, reference):
    """The window as three bands, red, green and blue, each channel stretched
    linearly so that its lowest level in the reference is 0 and its highest
    255, then each level drawn LEVEL_WIDTH pixels wide."""
    rows = []
    for c in range(3):
        low = min(reference[i][c] for i in WINDOW)
        high = max(reference[i][c] for i in WINDOW)
        row = bytearray()
        for i in WINDOW:
            shade = max(0, min(255, round((pixels[i][c] - low) * 255 / (high - low))))
            row += bytes(shade if k == c else 0 for k in range(3)) * LEVEL_WIDTH
        rows += [bytes(row)] * BAND_HEIGHT
    return len(WINDOW) * LEVEL_WIDTH, b"".join(rows)


def make_ramp_pair(program, image_type):
    for options in RAMP_SETTINGS:
        colours, reds, greens, blues = levels(adjust_ramp(program, options))
        print(f"ramp at `hsvscale {options}`: {colours} colours; red {reds}, green {greens}, blue {blues} levels")
    # Both pictures stretch by the fine arithmetic's levels, so a band looks the same where the two agree.
    reference = adjust_ramp(program, RAMP_PICTURES[1][1])
    for name, options in RAMP_PICTURES:
        width, rgb = magnified(adjust_ramp(program, options), reference)
        image_type.frombytes("RGB", (width, len(rgb) // (3 * width)), rgb).save(
            os.path.join(ROOT, "docs", name), optimize=True)
        print(f"docs/{name}: levels {WINDOW.start} to {WINDOW.stop - 1} of the ramp at `hsvscale {options}`")


def main():
    try:
        from PIL import Image
    except ImportError:
        sys.exit("make_pictures: needs Pillow: run it with Debian's /usr/bin/python3 after "
                 "apt-get install --no-install-recommends python3-pil")
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    program = os.path.join(build, "hsvscale")
    if not os.access(program, os.X_OK):
        sys.exit(f"make_pictures: {program} not found; build first")
    env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""))
    for name, command in PICTURES:
        done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=ROOT, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
        Image.open(io.BytesIO(done.stdout)).save(os.path.join(ROOT, "docs", name), optimize=True)
        print(f"docs/{name}: {command}" + (f"  ({done.stderr.decode().strip()})" if done.stderr else ""))
    make_ramp_pair(program, Image)


if __name__ == "__main__":
    main()
