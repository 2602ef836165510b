#!/usr/bin/env python3
"""End-to-end benchmark of hsvscale against cat on the same bytes.

Makes its own images, runs `hsvscale` with typical settings and `cat` on each
(input file to output file, the I/O floor), keeps the best of several runs and
prints megapixels per second, nanoseconds per pixel, the ratio to cat and peak
memory. Usage: bench/run_bench.py [--build DIR] [--runs N] [--keep DIR]
"""
import argparse
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

IMAGES = [
    # name, make_image arguments, pixels, what it shows
    ("photo", ["photo", "4096", "4096"], 4096 * 4096, "8-bit photograph-like, repeated colours"),
    ("distinct", ["distinct"], 4096 * 4096, "8-bit, every pixel a colour of its own"),
    ("photo16", ["photo16", "4096", "4096"], 4096 * 4096, "16-bit photograph-like"),
    ("narrow", ["photo", "64", "200000"], 64 * 200000, "8-bit, 64 x 200000 rows"),
]
SETTINGS = ["-saturation", "20", "-value", "-10"]


def timed(command, stdin_path, stdout_path):
    """Runs command once; gives its wall-clock seconds."""
    with open(stdin_path, "rb") as src, open(stdout_path, "wb") as dst:
        start = time.perf_counter()
        subprocess.run(command, stdin=src, stdout=dst, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def best(command, stdin_path, stdout_path, runs):
    return min(timed(command, stdin_path, stdout_path) for _ in range(runs))


def peak_kib(peak_rss, command, stdin_path, stdout_path):
    """Peak resident memory of one run, measured by the small peak_rss helper."""
    with open(stdin_path, "rb") as src, open(stdout_path, "wb") as dst:
        done = subprocess.run([peak_rss] + command, stdin=src, stdout=dst, stderr=subprocess.PIPE, check=True)
    for line in done.stderr.decode().splitlines():
        if line.startswith("peak_rss_kib "):
            return int(line.split()[1])
    sys.exit("run_bench: peak_rss gave no figure")


# name, width, height, frames: video frames through pipes, and many tiny images
# for the cost of each image beyond its pixels.
FRAME_STREAMS = [
    ("1080p", 1920, 1080, 30),
    ("2160p", 3840, 2160, 8),
    ("16x16", 16, 16, 10000),
]


def frame_streams(hsvscale, make_image, cat, work, runs):
    """Frames per second through pipes, against cat in the filter's place."""
    print(f"{'frames':<10}{'count':>7}{'MB':>7}{'fps':>10}{'ms/frame':>10}{'cat fps':>10}{'x cat':>7}  "
          "cat f | hsvscale | cat, against cat f | cat | cat")
    for name, width, height, count in FRAME_STREAMS:
        stream = os.path.join(work, f"frames-{name}.ppm")
        if not os.path.exists(stream):
            with open(stream, "wb") as out:
                subprocess.run([make_image, "frames", str(width), str(height), str(count)], stdout=out, check=True)
        output = os.path.join(work, "out.ppm")
        cat_s = min(timed_pipeline([[cat], [cat], [cat]], stream, output) for _ in range(runs))
        ours_s = min(timed_pipeline([[cat], [hsvscale] + SETTINGS, [cat]], stream, output) for _ in range(runs))
        print(f"{name:<10}{count:>7}{os.path.getsize(stream) / 1e6:>7.1f}{count / ours_s:>10.1f}"
              f"{ours_s * 1e3 / count:>10.3f}{count / cat_s:>10.1f}{ours_s / cat_s:>7.2f}")
        sys.stdout.flush()


def timed_pipeline(commands, stdin_path, stdout_path):
    """Runs commands as one pipeline (the first reads the file, the last writes
    the output); gives its wall-clock seconds."""
    with open(stdin_path, "rb") as src, open(stdout_path, "wb") as dst:
        start = time.perf_counter()
        procs = []
        for i, command in enumerate(commands):
            procs.append(subprocess.Popen(command, stdin=src if i == 0 else procs[-1].stdout,
                                          stdout=dst if i == len(commands) - 1 else subprocess.PIPE,
                                          stderr=subprocess.DEVNULL))
            if i > 0:
                procs[-2].stdout.close()  # the next process holds it now
        codes = [p.wait() for p in procs]
        took = time.perf_counter() - start
    if any(codes):
        sys.exit(f"run_bench: pipeline {commands} failed: {codes}")
    return took


def pipeline_case(hsvscale, cat, image, output, runs):
    """cat f | hsvscale | cat against cat f | cat | cat: what a pipe costs the filter."""
    ours = min(timed_pipeline([[cat], [hsvscale] + SETTINGS, [cat]], image, output) for _ in range(runs))
    floor = min(timed_pipeline([[cat], [cat], [cat]], image, output) for _ in range(runs))
    print(f"{'pipeline':<10}{os.path.getsize(image) / 1e6:>7.1f}{'':>9}{'':>8}{ours * 1e3:>8.1f}{floor * 1e3:>8.1f}"
          f"{ours / floor:>7.2f}{'':>10}  photo: cat f | hsvscale | cat, against cat f | cat | cat")


def tiny_case(build, hsvscale, work, runs):
    """A 1x1 image: start-up and set-up, against a program that only copies its
    input (bench/copy_input.c), both started by bench/best_time."""
    best_time = os.path.join(build, "bench", "best_time")
    copy_input = os.path.join(build, "bench", "copy_input")
    image = os.path.join(work, "tiny.ppm")
    with open(image, "wb") as out:
        out.write(b"P6\n1 1\n255\n" + bytes([200, 100, 50]))
    output = os.path.join(work, "out.ppm")
    spawn_runs = str(max(runs, 1) * 30)

    def best_ns(command):
        done = subprocess.run([best_time, spawn_runs, image, output] + command, stdout=subprocess.PIPE, check=True)
        return int(done.stdout.decode().strip())

    ours, floor = best_ns([hsvscale] + SETTINGS), best_ns([copy_input])
    print(f"{'1x1':<10}{os.path.getsize(image) / 1e6:>7.1f}{'':>9}{'':>8}{ours / 1e6:>8.2f}{floor / 1e6:>8.2f}"
          f"{ours / floor:>7.2f}{'':>10}  start-up: x cat here is x a program that only copies (best of {spawn_runs})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="CMake build directory (default: build)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each command; the best counts")
    parser.add_argument("--keep", help="directory for the images (default: a temporary one)")
    args = parser.parse_args()

    hsvscale = os.path.join(args.build, "hsvscale")
    make_image = os.path.join(args.build, "bench", "make_image")
    peak_rss = os.path.join(args.build, "bench", "peak_rss")
    for tool in (hsvscale, make_image, peak_rss, os.path.join(args.build, "bench", "best_time"),
                 os.path.join(args.build, "bench", "copy_input")):
        if not os.access(tool, os.X_OK):
            sys.exit(f"run_bench: {tool} not found; build first (cmake --build {args.build})")
    cat = shutil.which("cat")
    work = args.keep or tempfile.mkdtemp(prefix="hsvscale-bench-")
    os.makedirs(work, exist_ok=True)

    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(l.split(":", 1)[1].strip() for l in info if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"machine: {cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}")
    print(f"settings: {' '.join(SETTINGS)}; best of {args.runs} runs; output to a file in {work}")
    print()
    print(f"{'image':<10}{'MB':>7}{'Mpx/s':>9}{'ns/px':>8}{'ms':>8}{'cat ms':>8}{'x cat':>7}{'peak MiB':>10}  what")
    try:
        for name, make_args, pixels, what in IMAGES:
            image = os.path.join(work, name + ".ppm")
            if not os.path.exists(image):
                with open(image, "wb") as out:
                    subprocess.run([make_image] + make_args, stdout=out, check=True)
            output = os.path.join(work, "out.ppm")
            cat_s = best([cat], image, output, args.runs)
            ours_s = best([hsvscale] + SETTINGS, image, output, args.runs)
            peak = peak_kib(peak_rss, [hsvscale] + SETTINGS, image, output)
            size_mb = os.path.getsize(image) / 1e6
            print(f"{name:<10}{size_mb:>7.1f}{pixels / ours_s / 1e6:>9.1f}{ours_s * 1e9 / pixels:>8.2f}"
                  f"{ours_s * 1e3:>8.1f}{cat_s * 1e3:>8.1f}{ours_s / cat_s:>7.2f}{peak / 1024:>10.1f}  {what}")
            sys.stdout.flush()
        pipeline_case(hsvscale, cat, os.path.join(work, "photo.ppm"), os.path.join(work, "out.ppm"), args.runs)
        tiny_case(args.build, hsvscale, work, args.runs)
        print()
        frame_streams(hsvscale, make_image, cat, work, args.runs)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
