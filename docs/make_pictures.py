#!/usr/bin/python3
"""Makes the before/after pictures of the README and docs/usage.md from the
bundled test card.

Runs the built hsvscale at a few settings and saves each result as a PNG in
docs/. A documentation tool only: it runs with Debian's /usr/bin/python3 (the
line above) and needs Debian's python3-pil for the PNG files, which the program
does not use. Another python3 works if it has Pillow.
Usage: docs/make_pictures.py [BUILD_DIR]
"""
import io
import os
import subprocess
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit("make_pictures: needs Pillow: run it with Debian's /usr/bin/python3 after "
             "apt-get install --no-install-recommends python3-pil")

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


def main():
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


if __name__ == "__main__":
    main()
