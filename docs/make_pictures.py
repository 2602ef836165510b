#!/usr/bin/python3
"""Makes the README's before/after pictures from the bundled test card.

Runs the built hsvscale at a few settings and saves each result as a PNG in
docs/. A documentation tool only: it needs Debian's python3-pil (for the PNG
files), which neither the program nor its tests use.
Usage: docs/make_pictures.py [BUILD_DIR]
"""
import io
import os
import subprocess
import sys

from PIL import Image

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
