#!/usr/bin/env python3
"""End-to-end benchmark of hsvscale against cat on the same bytes.

Makes its own images (bench/make_image), counts their colours, and times
`hsvscale -saturation 20 -value -10` on each, on every vector path this
processor has (HSVSCALE_SIMD=<name>) and on the default, against `cat` from
the input file to an output file, and with -fine (the millionths) on the
default; beside cat, which may copy file to file inside the kernel
(copy_file_range) and so moves each byte once, a program that reads and
writes 1 MiB blocks (bench/copy_input), as a filter must, moving each byte
twice: the floor for like against like. Then the other cases of the targets: the
scalar memo program, pipelines, a 1x1 image, a stream that changes maxval,
peak memory. Where the program takes -threads, each image and the frames
are run on one thread as well as on the default (every core this process may
run on), each with its peak memory. Ends with one line a target, its ratio
and whether it is met.

Every time is the best of --runs runs, taken in rounds: each round runs every
command of a case once, so that the others' load on a shared machine falls on
all of them alike. Commands are started and timed by bench/best_time (C), not
by this interpreter. Two figures each: the best wall-clock time (what a user
waits, and what the targets are stated in) and the least processor time of
the command or pipeline (user and system: steadier when other work shares the
processor); ratios are given in both, wall first.

--compare PROGRAM runs another build of the program (the last release, or
the tree before a change) beside this one in the same rounds, on the default
path: before and after in one sitting.

Usage: bench/run_bench.py [--build DIR] [--runs N] [--only CASE[,CASE...]] [--keep DIR] [--compare PROGRAM]
"""
import argparse
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time
from collections import namedtuple

# Seconds: wall-clock, and processor time (user + system) of all the commands.
Timing = namedtuple("Timing", "wall cpu")


def ratio(a, b):
    return Timing(a.wall / b.wall, a.cpu / b.cpu if b.cpu > 0 else float("inf"))

SETTINGS = ["-saturation", "20", "-value", "-10"]

# name, make_image arguments, pixels, what it is
IMAGES = [
    ("photo", ["photo", "4096", "4096"], 4096 * 4096, "8-bit photograph-like, repeated colours"),
    ("camera", ["camera", "4096", "4096"], 4096 * 4096, "8-bit camera photograph: lit scene, textures, sensor noise"),
    ("distinct", ["distinct"], 4096 * 4096, "8-bit, every pixel a colour of its own"),
    ("photo16", ["photo16", "4096", "4096"], 4096 * 4096, "the photograph at 16 bits, grain in every bit"),
    ("widened16", ["widened", "4096", "4096"], 4096 * 4096, "the 8-bit photograph's samples widened to 16 bits"),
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
OTHER_CASES = ["memo", "pipes", "frames", "tiny", "maxvals", "hue"]

# case, how it is measured, target on a processor with AVX2 only, with AVX-512
# (on every core this process may run on, as the program runs by default)
TARGETS = [
    ("photograph vs cat", "photo", 2.0, 1.5),
    ("photograph vs the scalar memo program", "memo", 0.8, 0.8),
    ("camera photograph of many colours vs cat", "camera", 3.0, 1.8),
    ("every pixel distinct vs cat", "distinct", 5.0, 2.5),
    ("16-bit photograph vs cat", "photo16", 4.0, 2.5),
    ("16-bit photograph vs cat, the 8-bit one widened", "widened16", 3.0, 2.0),
    ("narrow, 64 x 200000, vs cat", "narrow", 3.0, 2.0),
    ("1080p frames through pipes vs the cat pipeline", "1080p", 1.3, 1.3),
    ("1080p frames through pipes vs one thread", "1080p-threads", 1.0, 1.0),
    ("the photograph through pipes vs the cat pipeline", "pipe", 1.3, 1.3),
    ("1x1 image vs a program that only copies", "tiny", 1.5, 1.5),
    # Within the noise of a shared machine, read as "nothing measurable".
    ("-hue 30 -s 20 vs -s 20, the photograph (memo)", "hue-photo", 1.03, 1.03),
    ("-hue 30 -s 20 vs -s 20, every pixel distinct", "hue-distinct", 1.1, 1.1),
]
# The fine arithmetic against the default, on the default thread count: at 8
# bits, and at 16 bits on an AVX2-only processor and with AVX-512.
FINE_TARGET_8 = (1.10, 1.10)
FINE_TARGET_16 = (2.0, 1.6)

# Peak memory: on one thread "as today, about 3 MiB"; on two, at most 8 MiB.
PEAK_TARGET_MIB = 3.0
PEAK_THREADS_TARGET_MIB = 8.0


def cores():
    """The processors this process may run on: the program's default thread count."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class Bench:
    def __init__(self, build, work, runs, compare=None):
        self.build, self.work, self.runs, self.compare = build, work, runs, compare
        self.tool = lambda name: os.path.join(build, "bench", name)
        self.hsvscale = os.path.join(build, "hsvscale")
        self.cat = shutil.which("cat")
        self.output = os.path.join(work, "out.ppm")
        self.results = {}  # target key -> Timing of ratios
        self.peaks = []  # (what, MiB) on the default thread count
        self.peaks_one = []  # (what, MiB) on one thread
        self.cores = cores()
        self.threads = False  # whether the program takes -threads; see probe_threads
        self.fine = False  # whether it takes -fine
        # (image, check, limit, True when at most the limit, [(measure, worst path, its time, reference time)])
        self.path_checks = []

    def env(self, path):
        """The environment for a run on `path` (None: the default)."""
        env = dict(os.environ)
        env.pop("HSVSCALE_SIMD", None)
        if path is not None:
            env["HSVSCALE_SIMD"] = path
        return env

    def once(self, pipeline, stdin_path, path=None, repeat=1):
        """Best Timing of `repeat` runs of a pipeline (a list of commands),
        from stdin_path to the output file."""
        args = [self.tool("best_time"), str(repeat), stdin_path, self.output]
        for i, command in enumerate(pipeline):
            args += (["|"] if i > 0 else []) + command
        done = subprocess.run(args, stdout=subprocess.PIPE, env=self.env(path), check=True)
        wall, cpu = done.stdout.decode().split()
        return Timing(int(wall) / 1e9, int(cpu) / 1e9)

    def rounds(self, commands, stdin_path):
        """Best Timing of each of commands {name: (pipeline, path)} over
        self.runs rounds, each round running every command once, in an order
        turned by one from round to round, so that no command always runs
        after the same one (and after its writing of a large output); wall
        and processor time each at its least."""
        best = {}
        items = list(commands.items())
        for r in range(self.runs):
            for name, (pipeline, path) in items[r % len(items):] + items[:r % len(items)]:
                took = self.once(pipeline, stdin_path, path)
                old = best.get(name, took)
                best[name] = Timing(min(old.wall, took.wall), min(old.cpu, took.cpu))
        return best

    def one_thread(self, command):
        """The program's command on one thread (the command itself where it has no -threads)."""
        return command[:1] + ["-threads", "1"] + command[1:]

    def takes(self, option):
        """Whether this build of the program takes the option (a list of arguments)."""
        probe = os.path.join(self.work, "probe.ppm")
        with open(probe, "wb") as out:
            out.write(b"P6\n1 1\n255\n" + bytes([200, 100, 50]))
        with open(probe, "rb") as src:
            return subprocess.run([self.hsvscale] + option + ["-quiet"], stdin=src, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, env=self.env(None)).returncode == 0

    def probe_threads(self):
        """Whether this build of the program takes -threads, and -fine."""
        self.threads = self.takes(["-threads", "1"])
        self.fine = self.takes(["-fine"])

    def peak_mib(self, stdin_path, command=None):
        command = command or [self.hsvscale] + SETTINGS
        with open(stdin_path, "rb") as src, open(self.output, "wb") as dst:
            done = subprocess.run([self.tool("peak_rss")] + command, stdin=src, stdout=dst,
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
    ours = [bench.hsvscale] + SETTINGS
    commands = {"cat": ([[bench.cat]], None), "rw copy": ([[bench.tool("copy_input"), "1024"]], None),
                "default": ([ours], None)}
    if bench.threads:
        commands["1 thread"] = ([bench.one_thread(ours)], None)
    if bench.fine:
        commands["fine"] = ([[bench.hsvscale, "-fine"] + SETTINGS], None)
    if bench.compare:
        commands["compared"] = ([[bench.compare] + SETTINGS], None)
    for path in names:
        commands[path] = ([ours], path)
    best = bench.rounds(commands, image)
    peak = bench.peak_mib(image)
    bench.peaks.append((name, peak))
    peaks = {"default": peak}
    if bench.threads:
        peaks["1 thread"] = bench.peak_mib(image, bench.one_thread(ours))
        bench.peaks_one.append((name, peaks["1 thread"]))
    if bench.compare:
        peaks["compared"] = bench.peak_mib(image, [bench.compare] + SETTINGS)
    default, portable, cat = best["default"], best.get("portable"), best["cat"]
    print(f"  {'path':<10}{'threads':>8}{'ms':>8}{'cpu ms':>8}{'ns/px':>7}{'Mpx/s':>7}{'x cat':>13}"
          f"{'x default':>13}{'x portable':>13}{'peak MiB':>10}")
    every = bench.cores if bench.threads else 1
    for label, took in best.items():
        vs_portable = pair(ratio(took, portable)) if portable and label not in ("cat", "rw copy") else ""
        threads = "" if label in ("cat", "rw copy", "compared") else 1 if label == "1 thread" else every
        peak_text = f"{peaks[label]:.1f}" if label in peaks else ""
        print(f"  {label:<10}{threads:>8}{took.wall * 1e3:>8.1f}{took.cpu * 1e3:>8.1f}"
              f"{took.wall * 1e9 / pixels:>7.2f}{pixels / took.wall / 1e6:>7.1f}{pair(ratio(took, cat)):>13}"
              f"{pair(ratio(took, default)):>13}{vs_portable:>13}{peak_text:>10}")
    # No forced path more than 5 % faster than the default; no vector path
    # slower than portable. Each measure picks its own worst path.
    def worst(candidates, measure, pick):
        path = pick(candidates, key=lambda p: getattr(best[p], measure))
        return path, getattr(best[path], measure)

    vector = [p for p in names if p != "portable"]
    bench.path_checks.append((name, "fastest forced path vs default", 0.95, False,
                              [(m, *worst(names, m, min), getattr(default, m)) for m in Timing._fields]))
    if vector and portable:
        bench.path_checks.append((name, "slowest vector path vs portable", 1.0, True,
                                  [(m, *worst(vector, m, max), getattr(portable, m)) for m in Timing._fields]))
    if bench.threads:
        bench.results[name + "-one"] = ratio(best["1 thread"], default)
    if bench.fine:
        bench.results[name + "-fine"] = ratio(best["fine"], default)
    bench.results[name + "-copy"] = ratio(default, best["rw copy"])
    if bench.compare:
        bench.results[name + "-compared"] = ratio(default, best["compared"])
    bench.results[name] = ratio(default, cat)
    print()
    sys.stdout.flush()


def pair(r):
    """A Timing of ratios as "wall/cpu"."""
    return f"{r.wall:.2f}/{r.cpu:.2f}"


def memo_case(bench):
    """The default path against the plain scalar memo program on the 8-bit images."""
    print("scalar memo program (bench/scalar_memo.c: 64 KiB pieces, 2^16-entry memo, scalar loads)")
    print(f"  {'image':<10}{'ms':>8}{'cpu ms':>8}{'memo ms':>9}{'cpu ms':>8}{'x memo':>12}")
    for name, make_args in (("photo", IMAGES[0][1]), ("camera", IMAGES[1][1])):
        image = bench.made(name, make_args)
        best = bench.rounds({"ours": ([[bench.hsvscale] + SETTINGS], None),
                             "memo": ([[bench.tool("scalar_memo")]], None)}, image)
        ours, memo = best["ours"], best["memo"]
        print(f"  {name:<10}{ours.wall * 1e3:>8.1f}{ours.cpu * 1e3:>8.1f}{memo.wall * 1e3:>9.1f}{memo.cpu * 1e3:>8.1f}"
              f"{pair(ratio(ours, memo)):>12}")
        if name == "photo":
            bench.results["memo"] = ratio(ours, memo)
    print()


def pipeline_rounds(bench, stream, one_thread=False):
    """The program between two cats, and three cats; with one_thread, the
    program on one thread as well."""
    ours = [bench.hsvscale] + SETTINGS
    commands = {"ours": ([[bench.cat], ours, [bench.cat]], None),
                "cat": ([[bench.cat], [bench.cat], [bench.cat]], None)}
    if one_thread:
        commands["one"] = ([[bench.cat], bench.one_thread(ours), [bench.cat]], None)
    best = bench.rounds(commands, stream)
    return (best["ours"], best["cat"]) + ((best["one"],) if one_thread else ())


def pipes_case(bench):
    """The photograph through pipes: what a pipe costs the filter."""
    image = bench.made("photo", IMAGES[0][1])
    ours, floor = pipeline_rounds(bench, image)
    print("pipes: cat f | hsvscale | cat, against cat f | cat | cat")
    print(f"  photo: {ours.wall * 1e3:.1f} ms (cpu {ours.cpu * 1e3:.1f}) against {floor.wall * 1e3:.1f} ms "
          f"(cpu {floor.cpu * 1e3:.1f}), {pair(ratio(ours, floor))}x")
    print()
    bench.results["pipe"] = ratio(ours, floor)


def frames_case(bench):
    print("frames through pipes: cat f | hsvscale | cat, against cat f | cat | cat")
    print(f"  {'frames':<8}{'count':>7}{'MB':>8}{'colours':>10}{'fps':>8}{'ms/frame':>10}{'cpu ms/frame':>14}"
          f"{'cat fps':>9}{'x cat':>12}" + (f"{'1 thread fps':>14}{'x 1 thread':>12}" if bench.threads else ""))
    for name, make_args, count in FRAME_STREAMS:
        stream = bench.made("frames-" + name, make_args)
        ours, floor, *one = pipeline_rounds(bench, stream, bench.threads)
        against_one = f"{count / one[0].wall:>14.1f}{pair(ratio(ours, one[0])):>12}" if one else ""
        print(f"  {name:<8}{count:>7}{os.path.getsize(stream) / 1e6:>8.1f}{bench.colours(stream):>10,}"
              f"{count / ours.wall:>8.1f}{ours.wall * 1e3 / count:>10.2f}{ours.cpu * 1e3 / count:>14.2f}"
              f"{count / floor.wall:>9.1f}{pair(ratio(ours, floor)):>12}{against_one}")
        bench.results[name] = ratio(ours, floor)
        if one:
            bench.results[name + "-threads"] = ratio(ours, one[0])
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
        o = bench.once([[bench.hsvscale] + SETTINGS], image, repeat=30)
        f = bench.once([[bench.tool("copy_input")]], image, repeat=30)
        ours = Timing(min(o.wall, ours.wall), min(o.cpu, ours.cpu)) if ours else o
        floor = Timing(min(f.wall, floor.wall), min(f.cpu, floor.cpu)) if floor else f
    print(f"1x1 image (best of {spawns} starts): {ours.wall * 1e3:.2f} ms (cpu {ours.cpu * 1e3:.2f}) against "
          f"{floor.wall * 1e3:.2f} ms (cpu {floor.cpu * 1e3:.2f}) for a program that only copies, "
          f"{pair(ratio(ours, floor))}x")
    print()
    bench.results["tiny"] = ratio(ours, floor)


def maxvals_case(bench):
    """10,000 16x16 images whose maxval alternates 255, 65535, 1000, against
    the same images all at 255: the cost of changing plans."""
    print("stream of 16x16 images, file to file")
    print(f"  {'stream':<13}{'images':>7}{'ms':>8}{'cpu ms':>8}{'us/image':>10}{'cat ms':>8}{'peak MiB':>10}")
    took = {}
    for name, make_args, count in MAXVAL_STREAMS:
        stream = bench.made("maxvals-" + name, make_args)
        best = bench.rounds({"ours": ([[bench.hsvscale] + SETTINGS], None), "cat": ([[bench.cat]], None)}, stream)
        took[name] = best["ours"]
        peak = bench.peak_mib(stream)
        bench.peaks.append((name + " stream", peak))
        print(f"  {name:<13}{count:>7}{best['ours'].wall * 1e3:>8.1f}{best['ours'].cpu * 1e3:>8.1f}"
              f"{best['ours'].wall * 1e6 / count:>10.2f}{best['cat'].wall * 1e3:>8.1f}{peak:>10.1f}")
    alternating = ratio(took["alternating"], took["uniform"])
    print(f"  maxvals 255/65535/1000 in turn: {pair(alternating)}x the uniform stream")
    print()
    bench.results["maxvals"] = alternating


def hue_case(bench):
    """The cost of a hue rotation: `-hue 30 -s 20` against `-s 20` on the
    photograph (the memo path) and the every-pixel-distinct image (the direct
    path), on the default path."""
    probe = os.path.join(bench.work, "probe.ppm")
    with open(probe, "wb") as out:
        out.write(b"P6\n1 1\n255\n" + bytes([200, 100, 50]))
    with open(probe, "rb") as src:
        taken = subprocess.run([bench.hsvscale, "-hue", "30", "-quiet"], stdin=src, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=bench.env(None)).returncode == 0
    if not taken:
        print("hue: this build of the program has no -hue; bench/adjust_bench --benchmark_filter=hue/ measures the "
              "kernels")
        print()
        return
    print("hue rotation: -hue 30 -s 20 against -s 20, default path")
    print(f"  {'image':<10}{'ms':>8}{'cpu ms':>8}{'hue ms':>9}{'cpu ms':>8}{'x without':>12}  target")
    for name, make_args, limit in (("photo", IMAGES[0][1], 1.0), ("distinct", IMAGES[2][1], 1.1)):
        image = bench.made(name, make_args)
        best = bench.rounds({"plain": ([[bench.hsvscale, "-s", "20"]], None),
                             "hue": ([[bench.hsvscale, "-hue", "30", "-s", "20"]], None)}, image)
        plain, hue = best["plain"], best["hue"]
        print(f"  {name:<10}{plain.wall * 1e3:>8.1f}{plain.cpu * 1e3:>8.1f}{hue.wall * 1e3:>9.1f}{hue.cpu * 1e3:>8.1f}"
              f"{pair(ratio(hue, plain)):>12}  {'no measurable cost' if limit == 1.0 else f'<= {limit}x'}")
        bench.results["hue-" + name] = ratio(hue, plain)
    print()


def summary(bench, has_avx512):
    column = 1 if has_avx512 else 0
    kind = "a processor with AVX-512" if has_avx512 else "an AVX2-only processor"
    print(f"targets (for {kind}; best of {bench.runs}; ratio by wall-clock, then by processor time)")
    print(f"  {'case':<52}{'wall':>7}{'cpu':>7}  target")

    def verdict(value, limit, at_most=True):
        return "met" if (value <= limit if at_most else value >= limit) else "NOT MET"

    for case, key, *limits in TARGETS:
        if key in bench.results:
            limit, r = limits[column], bench.results[key]
            print(f"  {case:<52}{r.wall:>6.2f}x{r.cpu:>6.2f}x  <= {limit}x  wall {verdict(r.wall, limit)}, "
                  f"cpu {verdict(r.cpu, limit)}")
    for name, make_args, *_ in IMAGES:
        if name + "-fine" in bench.results:
            limit = (FINE_TARGET_16 if name.endswith("16") else FINE_TARGET_8)[column]
            r = bench.results[name + "-fine"]
            print(f"  {name + ': -fine vs the default':<52}{r.wall:>6.2f}x{r.cpu:>6.2f}x  <= {limit}x  "
                  f"wall {verdict(r.wall, limit)}, cpu {verdict(r.cpu, limit)}")
    one_peaks = bench.peaks_one if bench.threads else bench.peaks
    if one_peaks:
        what, peak = max(one_peaks, key=lambda p: p[1])
        print(f"  {'peak memory on one thread, largest (' + what + ')':<52}{peak:>5.1f} MiB       about "
              f"{PEAK_TARGET_MIB} MiB  {verdict(peak, PEAK_TARGET_MIB)}")
    if bench.threads and bench.peaks:
        what, peak = max(bench.peaks, key=lambda p: p[1])
        label = f"peak memory on {bench.cores} threads, largest ({what})"
        limit = f"<= {PEAK_THREADS_TARGET_MIB} MiB" if bench.cores <= 2 else "none (target for 2)"
        print(f"  {label:<52}{peak:>5.1f} MiB       {limit}  "
              f"{verdict(peak, PEAK_THREADS_TARGET_MIB) if bench.cores <= 2 else ''}")
    for name, *_ in IMAGES:
        if name + "-one" in bench.results:
            r = bench.results[name + "-one"]
            print(f"  {name + ': one thread vs the default (' + str(bench.cores) + ')':<52}{r.wall:>6.2f}x"
                  f"{r.cpu:>6.2f}x  none")
        if name + "-copy" in bench.results:
            r = bench.results[name + "-copy"]
            print(f"  {name + ': the default vs a read/write copy':<52}{r.wall:>6.2f}x{r.cpu:>6.2f}x  none")
        if name + "-compared" in bench.results:
            r = bench.results[name + "-compared"]
            print(f"  {name + ': the default vs the compared program':<52}{r.wall:>6.2f}x{r.cpu:>6.2f}x  none")
    if "maxvals" in bench.results:
        r = bench.results["maxvals"]
        print(f"  {'alternating maxvals vs a uniform stream':<52}{r.wall:>6.2f}x{r.cpu:>6.2f}x  none (was 1.71 s "
              "against 0.04 s)")
    for name, check, limit, at_most, measures in bench.path_checks:
        figures = "; ".join(f"{measure} {path} {took / reference:.3f}x {verdict(took / reference, limit, at_most)}"
                            for measure, path, took, reference in measures)
        print(f"  {name + ': ' + check + (' <= ' if at_most else ' >= ') + f'{limit:.2f}x':<52}  {figures}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="CMake build directory (default: build)")
    parser.add_argument("--runs", type=int, default=7, help="rounds of each case; the best counts (default: 7)")
    parser.add_argument("--only", help="comma-separated cases: " + ", ".join([i[0] for i in IMAGES] + OTHER_CASES))
    parser.add_argument("--keep", help="directory for the images, kept and reused (default: a temporary one)")
    parser.add_argument("--compare", help="another build of the program, run beside this one in the same rounds")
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
    bench = Bench(args.build, work, args.runs, args.compare and os.path.abspath(args.compare))
    names, default = paths(bench)
    bench.probe_threads()

    started = time.monotonic()
    model, has_avx2, has_avx512 = processor()
    print(f"processor: {model}; avx2 {'yes' if has_avx2 else 'no'}, avx512f {'yes' if has_avx512 else 'no'}; "
          f"{os.cpu_count()} cores, {bench.cores} this process may run on; {platform.system()} {platform.release()}")
    print(f"threads: {'the default (every core) and -threads 1' if bench.threads else 'this program has no -threads'}")
    print(f"paths: {', '.join(names)}; default {default} (adjust_path_best)")
    print(f"settings: {' '.join(SETTINGS)}; input file to output file in {work}; best of {args.runs} rounds, "
          "every command of a case once a round")
    print()
    try:
        for name, make_args, pixels, what in IMAGES:
            if name in only:
                image_case(bench, name, make_args, pixels, what, names)
        for name, case in (("memo", memo_case), ("pipes", pipes_case), ("frames", frames_case),
                           ("tiny", tiny_case), ("maxvals", maxvals_case), ("hue", hue_case)):
            if name in only:
                case(bench)
        summary(bench, has_avx512)
        print(f"\ntook {time.monotonic() - started:.0f} s")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
