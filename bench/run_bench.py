#!/usr/bin/env python3
"""End-to-end benchmark of hsvscale against cat on the same bytes.

Makes its own images (bench/make_image), counts their colours, and times
`hsvscale -saturation 20 -value -10` on each, on every vector path this
processor has (HSVSCALE_SIMD=<name>) and on the default, against `cat` from
the input file to an output file; then the other cases of the targets: the
scalar memo program, pipelines, a 1x1 image, a stream that changes maxval,
peak memory. Ends with one line a target, its ratio and whether it is met.

Every time is the best of --runs runs, taken in rounds: each round runs every
command of a case once, so that the others' load on a shared machine falls on
all of them alike. Commands are started and timed by bench/best_time (C), not
by this interpreter.

Usage: bench/run_bench.py [--build DIR] [--runs N] [--only CASE[,CASE...]] [--keep DIR]
"""
import argparse
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

SETTINGS = ["-saturation", "20", "-value", "-10"]

# name, make_image arguments, pixels, what it is
IMAGES = [
    ("photo", ["photo", "4096", "4096"], 4096 * 4096, "8-bit photograph-like, repeated colours"),
    ("camera", ["camera", "4096", "4096"], 4096 * 4096, "8-bit camera photograph: lit scene, textures, sensor noise"),
    ("distinct", ["distinct"], 4096 * 4096, "8-bit, every pixel a colour of its own"),
    ("photo16", ["photo16", "4096", "4096"], 4096 * 4096, "the photograph at 16 bits"),
    ("narrow", ["photo", "64", "200000"], 64 * 200000, "8-bit, 64 x 200000 rows"),
]

# name, make_image arguments, images in it: streams through pipes
FRAME_STREAMS = [
    ("1080p", ["frames", "1920", "1080", "60"], 60),
    ("2160p", ["frames", "3840", "2160", "8"], 8),
]

# The stream that changes maxval from image to image, and the same images all
# at one maxval.
MAXVAL_STREAMS = [
    ("uniform", ["stream", "16", "16", "10000", "255"], 10000),
    ("alternating", ["stream", "16", "16", "10000", "255,65535,1000"], 10000),
]

# Cases --only takes: the images by name, and these.
OTHER_CASES = ["memo", "pipes", "frames", "tiny", "maxvals"]

# case, how it is measured, target on a processor with AVX2 only, with AVX-512
TARGETS = [
    ("photograph vs cat", "photo", 5.0, 2.5),
    ("photograph vs the scalar memo program", "memo", 0.8, 0.8),
    ("camera photograph of many colours vs cat", "camera", 7.0, 3.5),
    ("every pixel distinct vs cat", "distinct", 12.0, 6.0),
    ("16-bit photograph vs cat", "photo16", 6.0, 3.0),
    ("1080p frames through pipes vs the cat pipeline", "1080p", 1.5, 1.3),
    ("the photograph through pipes vs the cat pipeline", "pipe", 1.3, 1.3),
    ("1x1 image vs a program that only copies", "tiny", 1.5, 1.5),
]
# Peak memory "as today, about 3 MiB".
PEAK_TARGET_MIB = 3.0


class Bench:
    def __init__(self, build, work, runs):
        self.build, self.work, self.runs = build, work, runs
        self.tool = lambda name: os.path.join(build, "bench", name)
        self.hsvscale = os.path.join(build, "hsvscale")
        self.cat = shutil.which("cat")
        self.output = os.path.join(work, "out.ppm")
        self.results = {}  # target key -> ratio
        self.peaks = []  # (what, MiB)
        self.path_checks = []  # (image, worst forced / default, worst vector / portable)

    def env(self, path):
        """The environment for a run on `path` (None: the default)."""
        env = dict(os.environ)
        env.pop("HSVSCALE_SIMD", None)
        if path is not None:
            env["HSVSCALE_SIMD"] = path
        return env

    def once_ns(self, pipeline, stdin_path, path=None, repeat=1):
        """Best wall-clock nanoseconds of `repeat` runs of a pipeline (a list of
        commands), from stdin_path to the output file."""
        args = [self.tool("best_time"), str(repeat), stdin_path, self.output]
        for i, command in enumerate(pipeline):
            args += (["|"] if i > 0 else []) + command
        done = subprocess.run(args, stdout=subprocess.PIPE, env=self.env(path), check=True)
        return int(done.stdout.decode().strip())

    def rounds(self, commands, stdin_path):
        """Best seconds of each of commands {name: (pipeline, path)} over
        self.runs rounds, each round running every command once."""
        best = {name: None for name in commands}
        for _ in range(self.runs):
            for name, (pipeline, path) in commands.items():
                took = self.once_ns(pipeline, stdin_path, path) / 1e9
                best[name] = took if best[name] is None or took < best[name] else best[name]
        return best

    def peak_mib(self, stdin_path):
        with open(stdin_path, "rb") as src, open(self.output, "wb") as dst:
            done = subprocess.run([self.tool("peak_rss"), self.hsvscale] + SETTINGS, stdin=src, stdout=dst,
                                  stderr=subprocess.PIPE, env=self.env(None), check=True)
        for line in done.stderr.decode().splitlines():
            if line.startswith("peak_rss_kib "):
                return int(line.split()[1]) / 1024
        sys.exit("run_bench: peak_rss gave no figure")

    def made(self, name, make_args):
        """The bench image `name`, made once into the work directory."""
        image = os.path.join(self.work, name + ".ppm")
        if not os.path.exists(image):
            with open(image + ".part", "wb") as out:
                subprocess.run([self.tool("make_image")] + make_args, stdout=out, check=True)
            os.replace(image + ".part", image)
        return image

    def colours(self, image):
        with open(image, "rb") as src:
            done = subprocess.run([self.tool("count_colours")], stdin=src, stdout=subprocess.PIPE, check=True)
        return int(done.stdout.decode().strip())


def processor():
    """The processor's model and whether it has AVX2 and AVX-512, from /proc/cpuinfo."""
    model, flags = None, set()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model is None:
                    model = value.strip()
                elif key.strip() in ("flags", "Features") and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model or platform.processor() or "unknown", "avx2" in flags, "avx512f" in flags


def paths(bench):
    """The paths this processor has, fastest first, and the default."""
    done = subprocess.run([bench.tool("list_paths")], stdout=subprocess.PIPE, check=True)
    lines = done.stdout.decode().split("\n")
    names = [l for l in lines if l and not l.startswith("default ")]
    default = next(l.split()[1] for l in lines if l.startswith("default "))
    return names, default


def image_case(bench, name, make_args, pixels, what, names):
    image = bench.made(name, make_args)
    size_mb = os.path.getsize(image) / 1e6
    print(f"{name}: {what}; {size_mb:.1f} MB, {bench.colours(image):,} colours")
    commands = {"cat": ([[bench.cat]], None), "default": ([[bench.hsvscale] + SETTINGS], None)}
    for path in names:
        commands[path] = ([[bench.hsvscale] + SETTINGS], path)
    best = bench.rounds(commands, image)
    peak = bench.peak_mib(image)
    bench.peaks.append((name, peak))
    default, portable = best["default"], best.get("portable")
    print(f"  {'path':<10}{'ms':>9}{'ns/px':>8}{'Mpx/s':>8}{'x cat':>8}{'x default':>11}{'x portable':>12}")
    for label, took in best.items():
        vs_portable = f"{took / portable:>12.2f}" if portable and label != "cat" else f"{'':>12}"
        print(f"  {label:<10}{took * 1e3:>9.1f}{took * 1e9 / pixels:>8.2f}{pixels / took / 1e6:>8.1f}"
              f"{took / best['cat']:>8.2f}{took / default:>11.2f}{vs_portable}")
    forced = min(names, key=lambda p: best[p])
    vector = [p for p in names if p != "portable"]
    slowest_vector = max(vector, key=lambda p: best[p]) if vector and portable else None
    forced_ratio = best[forced] / default
    line = f"  fastest forced: {forced} at {forced_ratio:.2f}x the default"
    if slowest_vector:
        line += f"; slowest vector path: {slowest_vector} at {best[slowest_vector] / portable:.2f}x portable"
    print(line + f"; peak {peak:.1f} MiB")
    bench.path_checks.append((name, forced, forced_ratio, slowest_vector,
                              best[slowest_vector] / portable if slowest_vector else None))
    bench.results[name] = default / best["cat"]
    print()
    sys.stdout.flush()


def memo_case(bench):
    """The default path against the plain scalar memo program on the 8-bit images."""
    print("scalar memo program (bench/scalar_memo.c: 64 KiB pieces, 2^16-entry memo, scalar loads)")
    print(f"  {'image':<10}{'ms':>9}{'memo ms':>9}{'x memo':>8}")
    for name, make_args in (("photo", IMAGES[0][1]), ("camera", IMAGES[1][1])):
        image = bench.made(name, make_args)
        best = bench.rounds({"ours": ([[bench.hsvscale] + SETTINGS], None),
                             "memo": ([[bench.tool("scalar_memo")]], None)}, image)
        print(f"  {name:<10}{best['ours'] * 1e3:>9.1f}{best['memo'] * 1e3:>9.1f}{best['ours'] / best['memo']:>8.2f}")
        if name == "photo":
            bench.results["memo"] = best["ours"] / best["memo"]
    print()


def pipeline_rounds(bench, stream):
    best = bench.rounds({"ours": ([[bench.cat], [bench.hsvscale] + SETTINGS, [bench.cat]], None),
                         "cat": ([[bench.cat], [bench.cat], [bench.cat]], None)}, stream)
    return best["ours"], best["cat"]


def pipes_case(bench):
    """The photograph through pipes: what a pipe costs the filter."""
    image = bench.made("photo", IMAGES[0][1])
    ours, floor = pipeline_rounds(bench, image)
    print("pipes: cat f | hsvscale | cat, against cat f | cat | cat")
    print(f"  photo: {ours * 1e3:.1f} ms against {floor * 1e3:.1f} ms, {ours / floor:.2f}x")
    print()
    bench.results["pipe"] = ours / floor


def frames_case(bench):
    print("frames through pipes: cat f | hsvscale | cat, against cat f | cat | cat")
    print(f"  {'frames':<8}{'count':>7}{'MB':>8}{'colours':>12}{'fps':>9}{'ms/frame':>10}{'cat fps':>9}{'x cat':>8}")
    for name, make_args, count in FRAME_STREAMS:
        stream = bench.made("frames-" + name, make_args)
        ours, floor = pipeline_rounds(bench, stream)
        print(f"  {name:<8}{count:>7}{os.path.getsize(stream) / 1e6:>8.1f}{bench.colours(stream):>12,}"
              f"{count / ours:>9.1f}{ours * 1e3 / count:>10.2f}{count / floor:>9.1f}{ours / floor:>8.2f}")
        bench.results[name] = ours / floor
        sys.stdout.flush()
    print()


def tiny_case(bench):
    """A 1x1 image: start-up and set-up, against a program that only copies its
    input (bench/copy_input.c)."""
    image = os.path.join(bench.work, "tiny.ppm")
    with open(image, "wb") as out:
        out.write(b"P6\n1 1\n255\n" + bytes([200, 100, 50]))
    spawns = max(bench.runs, 1) * 30
    ours = floor = None
    for _ in range(bench.runs):  # rounds of 30 starts each
        o = bench.once_ns([[bench.hsvscale] + SETTINGS], image, repeat=30)
        f = bench.once_ns([[bench.tool("copy_input")]], image, repeat=30)
        ours, floor = min(o, ours or o), min(f, floor or f)
    print(f"1x1 image (best of {spawns} starts): {ours / 1e6:.2f} ms against {floor / 1e6:.2f} ms for a program "
          f"that only copies, {ours / floor:.2f}x")
    print()
    bench.results["tiny"] = ours / floor


def maxvals_case(bench):
    """10,000 16x16 images whose maxval alternates 255, 65535, 1000, against
    the same images all at 255: the cost of changing plans."""
    print("stream of 16x16 images, file to file")
    print(f"  {'stream':<13}{'images':>7}{'ms':>9}{'us/image':>10}{'cat ms':>8}{'x cat':>8}{'peak MiB':>10}")
    took = {}
    for name, make_args, count in MAXVAL_STREAMS:
        stream = bench.made("maxvals-" + name, make_args)
        best = bench.rounds({"ours": ([[bench.hsvscale] + SETTINGS], None), "cat": ([[bench.cat]], None)}, stream)
        took[name] = best["ours"]
        peak = bench.peak_mib(stream)
        bench.peaks.append((name + " stream", peak))
        print(f"  {name:<13}{count:>7}{best['ours'] * 1e3:>9.1f}{best['ours'] * 1e6 / count:>10.2f}"
              f"{best['cat'] * 1e3:>8.1f}{best['ours'] / best['cat']:>8.2f}{peak:>10.1f}")
    ratio = took["alternating"] / took["uniform"]
    print(f"  maxvals 255/65535/1000 in turn: {ratio:.2f}x the uniform stream")
    print()
    bench.results["maxvals"] = ratio


def summary(bench, has_avx512):
    column = 3 if has_avx512 else 2
    kind = "a processor with AVX-512" if has_avx512 else "an AVX2-only processor"
    print(f"targets (for {kind}; best of {bench.runs}):")
    for case, key, *limits in TARGETS:
        if key in bench.results:
            limit, ratio = limits[column - 2], bench.results[key]
            print(f"  {case:<52}{ratio:>7.2f}x  target <= {limit}x  {'met' if ratio <= limit else 'NOT MET'}")
    if bench.peaks:
        what, peak = max(bench.peaks, key=lambda p: p[1])
        print(f"  {'peak memory, largest (' + what + ')':<52}{peak:>6.1f} MiB  target about {PEAK_TARGET_MIB} MiB  "
              f"{'met' if peak <= PEAK_TARGET_MIB else 'NOT MET'}")
    if "maxvals" in bench.results:
        print(f"  {'alternating maxvals vs a uniform stream':<52}{bench.results['maxvals']:>7.2f}x  (was 1.71 s "
              "against 0.04 s)")
    for name, forced, forced_ratio, slowest, slowest_ratio in bench.path_checks:
        verdict = "met" if forced_ratio >= 0.95 else "NOT MET"
        line = f"  {name + ': fastest forced path ' + forced + ' vs default':<52}{forced_ratio:>7.3f}x  >= 0.95  {verdict}"
        print(line)
        if slowest:
            verdict = "met" if slowest_ratio <= 1.0 else "NOT MET"
            print(f"  {name + ': slowest vector path ' + slowest + ' vs portable':<52}{slowest_ratio:>7.3f}x  "
                  f"<= 1.00  {verdict}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="CMake build directory (default: build)")
    parser.add_argument("--runs", type=int, default=5, help="rounds of each case; the best counts (default: 5)")
    parser.add_argument("--only", help="comma-separated cases: " + ", ".join([i[0] for i in IMAGES] + OTHER_CASES))
    parser.add_argument("--keep", help="directory for the images, kept and reused (default: a temporary one)")
    args = parser.parse_args()
    every = [i[0] for i in IMAGES] + OTHER_CASES
    only = args.only.split(",") if args.only else every
    unknown = [c for c in only if c not in every]
    if unknown or args.runs < 1:
        sys.exit(f"run_bench: no such case {', '.join(unknown)} (cases: {', '.join(every)})" if unknown
                 else "run_bench: --runs must be at least 1")

    for tool in [os.path.join(args.build, "hsvscale")] + [
            os.path.join(args.build, "bench", t)
            for t in ("make_image", "peak_rss", "best_time", "copy_input", "count_colours", "scalar_memo",
                      "list_paths")]:
        if not os.access(tool, os.X_OK):
            sys.exit(f"run_bench: {tool} not found; build first (cmake --build {args.build})")
    work = args.keep or tempfile.mkdtemp(prefix="hsvscale-bench-")
    os.makedirs(work, exist_ok=True)
    bench = Bench(args.build, work, args.runs)
    names, default = paths(bench)

    started = time.monotonic()
    model, has_avx2, has_avx512 = processor()
    print(f"processor: {model}; avx2 {'yes' if has_avx2 else 'no'}, avx512f {'yes' if has_avx512 else 'no'}; "
          f"{os.cpu_count()} cores; {platform.system()} {platform.release()}")
    print(f"paths: {', '.join(names)}; default {default} (adjust_path_best)")
    print(f"settings: {' '.join(SETTINGS)}; input file to output file in {work}; best of {args.runs} rounds, "
          "every command of a case once a round")
    print()
    try:
        for name, make_args, pixels, what in IMAGES:
            if name in only:
                image_case(bench, name, make_args, pixels, what, names)
        for name, case in (("memo", memo_case), ("pipes", pipes_case), ("frames", frames_case),
                           ("tiny", tiny_case), ("maxvals", maxvals_case)):
            if name in only:
                case(bench)
        summary(bench, has_avx512)
        print(f"\ntook {time.monotonic() - started:.0f} s")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
