"""Holds the 16-bit section of docs/recipes.md to what the program and
ImageMagick do on its ramp.

levels       every row of the page's table of levels is what the ramp
             (docs/make_pictures.py makes and counts it) has at that row's
             settings, over the window the pictures magnify where it says so.
imagemagick  each block after a `<!-- checked: NAME -->` line runs as written
             (bash -e) on the ramp as scan.ppm and prints exactly the block
             after `<!-- prints: NAME -->`; the files it leaves hold what the
             page says of them. The no-change block runs on a noisy 16-bit
             image as well. Status 77: no ImageMagick.

Usage: sixteen_bit.py HSVSCALE PAGE levels|imagemagick
"""
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(os.path.dirname(HERE), "docs")]
# The ramp and its counting as the pictures have them; the recipes' fixtures and skips.
import make_pictures
from recipes import SKIP, Failure, expect, one_ppm, ppm_bytes, prepare_path

NUMBER = r"([\d,]+)"
ROW = re.compile(r"^\| (the ramp as made|`hsvscale([^`]*)`(?:, levels %s to %s)?) \| %s \| %s \| %s \| %s \|$"
                 % ((NUMBER,) * 6), re.M)
BLOCK = r"^<!-- %s: ([\w-]+) -->\n```%s\n(.*?)^```$"


def number(text):
    return int(text.replace(",", ""))


def check_levels(hsvscale, page):
    rows = ROW.findall(page)
    lines = [line for line in page.split("\n") if line.startswith(("| the ramp as made", "| `hsvscale"))]
    expect(rows and len(rows) == len(lines), f"{len(lines)} rows of the ramp's levels, {len(rows)} of them read")
    for label, options, first, last, *counts in rows:
        if label == "the ramp as made":
            pixels = make_pictures.ramp_pixels(make_pictures.ramp())
        else:
            pixels = make_pictures.adjust_ramp(hsvscale, options)
        if first:
            window = range(number(first), number(last) + 1)
            expect(window == make_pictures.WINDOW, f"'{label}': not the window the pictures magnify")
            pixels = [pixels[i] for i in window]
        found = make_pictures.levels(pixels)
        expect(found == [number(c) for c in counts], f"'{label}': the ramp has {found}, the page says {counts}")
        print(f"{label}: {found}")


def noise(width, height):
    rng = random.Random(16)
    return (width, height, 65535, bytes(rng.randrange(256) for _ in range(width * height * 6)))


def read(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def run_block(work, env, text):
    print(f"running in {os.path.basename(work)}:\n{text}")
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=work, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = done.stdout.decode()
    print(out + done.stderr.decode())
    expect(done.returncode == 0, f"the block exited with status {done.returncode}")
    return out


def check_no_change(work, printed, expected):
    scan = read(work, "scan.ppm")
    expect(read(work, "fine.ppm") == scan, "-fine changed scan.ppm")
    expect(one_ppm(read(work, "modulated.ppm"), "modulated.ppm") == one_ppm(scan, "scan.ppm"),
           "-modulate 100,100,100 changed scan.ppm")
    expect(read(work, "thousandths.ppm") != scan, "thousandths give scan.ppm back: the image shows nothing")
    if expected is not None:
        expect(printed == expected, f"the block printed\n{printed}where the page shows\n{expected}")


def check_saturation(work, printed, expected, page):
    expect(printed == expected, f"the block printed\n{printed}where the page shows\n{expected}")
    ramp = make_pictures.ramp_pixels(make_pictures.ramp())
    ours = make_pictures.ramp_pixels(read(work, "vivid.ppm"))
    theirs = make_pictures.ramp_pixels(read(work, "modulated-vivid.ppm"))
    expect(all(max(a) == max(r) for a, r in zip(ours, ramp)), "hsvscale moved a pixel's largest sample")
    raised = [i for i, (a, r) in enumerate(zip(theirs, ramp)) if max(a) > max(r)]
    expect(raised == list(range(1, len(ramp) - 1)), "ImageMagick does not raise the largest sample as the page says")
    clipped = re.search(r"except in the brightest (\d+) pixels", page.replace("\n", " "))
    expect(clipped, "the page does not say where the lightness moves")
    kept = len(ramp) - int(clipped.group(1))
    lightness = [abs(max(a) + min(a) - max(r) - min(r)) for a, r in zip(theirs, ramp)]
    expect(max(lightness[:kept]) <= 2 and min(lightness[kept:]) > 2,
           "ImageMagick's lightness does not move where the page says")
    expect(all(a[0] == 65535 for a in theirs[kept:]), "red is not at full scale where the lightness moves")


def check_imagemagick(hsvscale, page):
    checked = dict(re.findall(BLOCK % ("checked", "sh"), page, re.M | re.S))
    prints = dict(re.findall(BLOCK % ("prints", "text"), page, re.M | re.S))
    expect(set(checked) == {"no-change", "saturation"} and set(prints) == set(checked),
           f"blocks {sorted(checked)} with output {sorted(prints)}")
    with tempfile.TemporaryDirectory() as top:
        bindir = os.path.join(top, "bin")
        os.mkdir(bindir)
        missing = prepare_path(bindir, hsvscale, ["convert", "compare", "cmp"])
        if missing:
            print(f"skipped: {missing}", file=sys.stderr)
            return SKIP
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        ramp = make_pictures.ramp()
        for name, image in (("ramp", ramp), ("noise", ppm_bytes(*noise(64, 48)))):
            work = os.path.join(top, name)
            os.mkdir(work)
            with open(os.path.join(work, "scan.ppm"), "wb") as f:
                f.write(image)
            printed = run_block(work, env, checked["no-change"])
            check_no_change(work, printed, prints["no-change"] if image is ramp else None)
            if image is ramp:
                check_saturation(work, run_block(work, env, checked["saturation"]), prints["saturation"], page)
    print("the 16-bit blocks print what the page shows")
    return 0


def main():
    hsvscale, page_path, what = sys.argv[1:]
    with open(page_path) as f:
        page = f.read()
    try:
        if what == "levels":
            check_levels(hsvscale, page)
            return 0
        return check_imagemagick(hsvscale, page)
    except Failure as e:
        print(f"FAILED: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
