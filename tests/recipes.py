"""Runs the pages' recipes exactly as written and checks what they made.

The pages (the README and docs/recipes.md) are the source of truth: each recipe
is a fenced block after a `<!-- recipe: NAME -->` line. This script takes the
block's text as it stands, runs it in a scratch directory on fixtures it makes
here (with the recipe's own tools), with `hsvscale` on PATH meaning the built
program, then checks the results against the program run directly on the PPM
that went in. A recipe shown on two pages must read the same on both.

Usage: recipes.py HSVSCALE NAME PAGE...     run one recipe (status 77: its tool is missing)
       recipes.py HSVSCALE --names PAGE...  every recipe has a check here, and every check a recipe
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
RECIPE = re.compile(r"^<!-- recipe: ([\w-]+) -->\n```(sh|python)\n(.*?)^```$", re.M | re.S)


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


# --- PPM streams ---------------------------------------------------------------------------------

def parse_ppms(data):
    """Every raw PPM image of a stream, as (width, height, maxval, samples)."""
    images, pos = [], 0
    while True:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if pos == len(data):
            return images
        fields = []
        expect(data[pos:pos + 2] == b"P6", f"image {len(images) + 1} is not a raw PPM (byte {pos})")
        pos += 2
        while len(fields) < 3:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            start = pos
            while data[pos:pos + 1].isdigit():
                pos += 1
            fields.append(int(data[start:pos]))
        pos += 1
        width, height, maxval = fields
        size = width * height * 3 * (2 if maxval > 255 else 1)
        expect(pos + size <= len(data), f"image {len(images) + 1} is cut short")
        images.append((width, height, maxval, data[pos:pos + size]))
        pos += size


def one_ppm(data, what):
    images = parse_ppms(data)
    expect(len(images) == 1, f"{what}: {len(images)} images, not one")
    return images[0]


def ppm_bytes(width, height, maxval, samples):
    return b"P6\n%d %d\n%d\n" % (width, height, maxval) + samples


def mean_difference(a, b):
    """Mean absolute sample difference of two 8-bit images of the same size."""
    expect(a[:3] == b[:3], f"sizes differ: {a[:3]} against {b[:3]}")
    return sum(abs(x - y) for x, y in zip(a[3], b[3])) / len(a[3])


def card(width, height):
    """A smooth, moderately saturated image: hue across, saturation and value down (it survives JPEG)."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            h = 6 * x / width
            s = 0.25 + 0.5 * y / height
            v = 0.5 + 0.4 * y / height
            i, f = int(h), h - int(h)
            p, q, t = v * (1 - s), v * (1 - s * f), v * (1 - s * (1 - f))
            rgb = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][i]
            out += bytes(round(255 * c) for c in rgb)
    return (width, height, 255, bytes(out))


# --- running -------------------------------------------------------------------------------------

class Scratch:
    def __init__(self, directory, env, hsvscale):
        self.dir, self.env, self.hsvscale = directory, env, hsvscale

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, argv, data=None):
        done = subprocess.run(argv, cwd=self.dir, env=self.env, input=data,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        expect(done.returncode == 0, f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.decode()}")
        return done.stdout

    def adjust(self, options, image):
        """What the program makes of one PPM image when run on it directly."""
        return one_ppm(self.run([self.hsvscale, *options], ppm_bytes(*image)), "hsvscale")

    def write_ppm(self, name, image):
        with open(self.path(name), "wb") as f:
            f.write(ppm_bytes(*image))


def options_of(language, text):
    """The options the recipe gives hsvscale, e.g. ['-saturation', '30']."""
    if language == "sh":
        found = [m.split() for m in re.findall(r"hsvscale((?:\s+-[a-z]+\s+-?\d+)+)", text)]
    else:
        found = [[o for pair in re.findall(r'"(-[a-z]+)",\s*"(-?\d+)"', text) for o in pair]]
    expect(found and found[0], "the recipe gives hsvscale no options")
    expect(all(f == found[0] for f in found), f"the recipe runs hsvscale with different options: {found}")
    return found[0]


# --- the checks, one a recipe: (tools it needs, fixture maker, checker) ----------------------------

def image_round_trip(decode, encode, source, result):
    """Fixture `source` made by `encode`; `result` decoded by `decode` must be the adjusted input."""
    lossy = result.endswith(".jpg")
    def make(s):
        s.run(encode(s.path("card.ppm"), s.path(source)))

    def check(s, options):
        went_in = one_ppm(s.run(decode(s.path(source))), source)
        expect(went_in[:2] == (32, 24), f"{source} decodes as {went_in[:2]}")
        if source.endswith(".png"):
            expect(went_in == CARD, f"{source} does not decode to the image it was made from")
        expected = s.adjust(options, went_in)
        expect(expected != went_in, "the fixture does not show the adjustment")
        expect(os.path.exists(s.path(result)), f"no {result}")
        got = one_ppm(s.run(decode(s.path(result))), result)
        if lossy:
            # JPEG moves samples a little; the adjustment must still stand out well above that.
            near, far = mean_difference(got, expected), mean_difference(got, went_in)
            expect(near < 2.5 and near < far / 3,
                   f"{result} is {near:.2f} from the adjusted input and {far:.2f} from the input")
        else:
            expect(got == expected, f"{result} is not the adjusted input")
    return make, check


CARD = card(32, 24)
im_decode = lambda f: ["convert", f, "-depth", "8", "ppm:-"]
im_encode = lambda src, dst: ["convert", src, dst]
gm_decode = lambda f: ["gm", "convert", f, "-depth", "8", "ppm:-"]
gm_encode = lambda src, dst: ["gm", "convert", src, dst]
ff_decode = lambda f: ["ffmpeg", "-v", "error", "-i", f, "-f", "image2pipe", "-c:v", "ppm", "-pix_fmt", "rgb24", "-"]
ff_encode = lambda src, dst: ["ffmpeg", "-v", "error", "-i", src, "-y", dst]
PIL_DECODE = "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.stdout.buffer, 'PPM')"
PIL_ENCODE = "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])"
pil_decode = lambda f: ["python3", "-c", PIL_DECODE, f]
pil_encode = lambda src, dst: ["python3", "-c", PIL_ENCODE, src, dst]
ppm_decode = lambda f: ["cat", f]
ppm_encode = lambda src, dst: ["cp", src, dst]

def make_hue_photo(s):
    s.write_ppm("card.ppm", HUE_CARD)
    s.run(im_encode(s.path("card.ppm"), s.path("photo.png")))


def check_hue_like_modulate(s, options):
    expect(options[0] == "-hue", f"the recipe turns with {options}")
    degrees = int(options[1])
    turned = one_ppm(s.run(im_decode(s.path("turned.png"))), "turned.png")
    modulated = one_ppm(s.run(im_decode(s.path("modulated.png"))), "modulated.png")
    expect(turned == s.adjust(options, HUE_CARD), "turned.png is not the program's turn of the card")
    # Within one level of ImageMagick's turn, sample by sample.
    largest = max(abs(x - y) for x, y in zip(turned[3], modulated[3]))
    expect(largest <= 1, f"turned.png differs from modulated.png by up to {largest}")
    # And far from a turn the other way: direction and unit agree.
    other = s.adjust(["-hue", str(-degrees)], HUE_CARD)
    expect(mean_difference(other, modulated) > 10, "a turn the other way is as close: the check shows nothing")


# A card of every hue, saturation and value in bands: a turn moves most of it.
HUE_CARD = card(64, 48)

PHOTOS = {"a.ppm": CARD, "two words.ppm": card(20, 10), "tall.ppm": card(3, 40)}


def make_photos(s):
    os.mkdir(s.path("photos"))
    for name, image in PHOTOS.items():
        s.write_ppm(os.path.join("photos", name), image)
    # Not a PPM: a recipe for *.ppm must leave it alone.
    with open(s.path("photos/notes.txt"), "w") as f:
        f.write("not an image\n")
    expect(not os.path.exists(s.path("out")), "out/ exists before the recipe")


def check_photos(s, options):
    expect(os.path.isdir(s.path("out")), "the recipe made no out/")
    expect(sorted(os.listdir(s.path("out"))) == sorted(PHOTOS), f"out/ holds {sorted(os.listdir(s.path('out')))}")
    for name, image in PHOTOS.items():
        expected = s.adjust(options, image)
        expect(expected != image, f"{name} does not show the adjustment")
        with open(s.path(os.path.join("out", name)), "rb") as f:
            expect(one_ppm(f.read(), name) == expected, f"out/{name} is not the adjusted photo")


FRAMES, SIZE = 5, "64x48"


def make_clip(s):
    # Colours at half their saturation, so that raising it shows; a sine tone as the audio track.
    s.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"testsrc=size={SIZE}:rate=10:duration={FRAMES / 10}",
           "-f", "lavfi", "-i", f"sine=frequency=440:duration={FRAMES / 10}", "-vf", "hue=s=0.5",
           "-pix_fmt", "yuv420p", "-shortest", "-y", "clip.mp4"])


def streams(s, name):
    out = s.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                 "stream=codec_type,codec_name,r_frame_rate,nb_read_frames", "-of", "csv=p=0", name])
    return {row.split(",")[1]: row.split(",") for row in out.decode().split()}


def check_clip(s, options):
    expect(os.path.exists(s.path("vivid.mp4")), "no vivid.mp4")
    source, result = streams(s, "clip.mp4"), streams(s, "vivid.mp4")
    expect(source["video"][3] == str(FRAMES), f"the fixture has {source['video'][3]} frames")
    expect(result["video"][3] == str(FRAMES), f"vivid.mp4 has {result['video'][3]} frames, not {FRAMES}")
    expect(result["video"][2] == source["video"][2], f"frame rate {result['video'][2]}, not {source['video'][2]}")
    expect("audio" in result, "vivid.mp4 has no audio")
    expect(result["audio"][0] == source["audio"][0], f"audio is {result['audio'][0]}, not copied")
    went_in = parse_ppms(s.run(ff_decode("clip.mp4")))
    came_out = parse_ppms(s.run(ff_decode("vivid.mp4")))
    expect(len(came_out) == len(went_in) == FRAMES, f"{len(came_out)} frames decoded from vivid.mp4")
    for number, (frame, got) in enumerate(zip(went_in, came_out), 1):
        # The encoder moves samples a little; the adjustment must stand out well above that.
        near, far = mean_difference(got, s.adjust(options, frame)), mean_difference(got, frame)
        expect(near < 6 and near < far / 2, f"frame {number} is {near:.2f} from the adjusted frame and {far:.2f} from the frame")


def check_frames(s, options):
    went_in = parse_ppms(s.run(ff_decode("clip.mp4")))
    expect(len(went_in) == FRAMES, f"the fixture has {len(went_in)} frames")
    made = sorted(n for n in os.listdir(s.dir) if n.startswith("frame-"))
    expect(made == [f"frame-{n:03d}.png" for n in range(1, FRAMES + 1)], f"the recipe made {made}")
    for name, frame in zip(made, went_in):
        # PNG keeps every sample: each file is exactly its frame adjusted.
        got = one_ppm(s.run(ff_decode(name)), name)
        expect(got == s.adjust(options, frame), f"{name} is not its frame adjusted")
    expect(went_in[0] != s.adjust(options, went_in[0]), "the fixture does not show the adjustment")


LOGO = (8, 6)


def make_logo(s):
    # Colour and alpha vary from pixel to pixel, fully transparent and fully opaque included.
    width, height = LOGO
    rgba = bytearray()
    for i in range(width * height):
        rgba += bytes(((i * 37) % 256, (i * 91 + 40) % 256, (i * 13 + 200) % 256, (i * 53) % 256 if i else 0))
    rgba[7] = 255
    header = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % LOGO
    with open(s.path("logo.pam"), "wb") as f:
        f.write(header + bytes(rgba))
    s.run(["convert", "logo.pam", "logo.png"])


def check_logo(s, options):
    decode = lambda f: s.run(["convert", f, "-depth", "8", "rgba:-"])
    went_in = decode("logo.png")
    with open(s.path("logo.pam"), "rb") as f:
        expect(f.read().endswith(went_in), "logo.png does not decode to the image it was made from")
    expect(os.path.exists(s.path("logo2.png")), "no logo2.png")
    got = decode("logo2.png")
    expect(len(got) == len(went_in), f"logo2.png holds {len(got)} bytes of samples, not {len(went_in)}")
    expect(got[3::4] == went_in[3::4], "logo2.png's alpha is not the logo's")
    colour = lambda rgba: b"".join(rgba[i:i + 3] for i in range(0, len(rgba), 4))
    expected = s.adjust(options, (*LOGO, 255, colour(went_in)))
    expect(expected[3] != colour(went_in), "the fixture does not show the adjustment")
    expect(colour(got) == expected[3], "logo2.png's colour is not the adjusted logo's")


def make_black_logo(s):
    # ImageMagick writes a black shape on transparency as a PAM of tuple type BLACKANDWHITE_ALPHA at maxval 255.
    s.run(["convert", "-size", "64x32", "xc:none", "-fill", "black", "-draw", "rectangle 10,5 50,25", "logo.png"])
    pam = s.run(["convert", "logo.png", "pam:-"])
    expect(b"TUPLTYPE BLACKANDWHITE_ALPHA" in pam.split(b"ENDHDR")[0], "the black logo is not written as BLACKANDWHITE_ALPHA")


def check_black_logo(s, options):
    decode = lambda f: s.run(["convert", f, "-depth", "8", "rgba:-"])
    went_in, got = decode("logo.png"), decode("logo2.png")
    expect(set(went_in[3::4]) == {0, 255}, "the black logo is not part transparent, part opaque")
    # Black has no saturation to raise: the logo comes back as it went in, alpha and all.
    expect(got == went_in, "logo2.png is not the black logo")


CHECKS = {
    "file": ([], *image_round_trip(ppm_decode, ppm_encode, "photo.ppm", "vivid.ppm")),
    "video-frames": (["ffmpeg"], make_clip, check_frames),
    "imagemagick-png": (["convert"], *image_round_trip(im_decode, im_encode, "photo.png", "vivid.png")),
    "hue-like-modulate": (["convert"], make_hue_photo, check_hue_like_modulate),
    # Two fixtures, each through the recipe: a logo of varied colour and alpha, and a black one.
    "transparent-png": (["convert"], [(make_logo, check_logo), (make_black_logo, check_black_logo)]),
    "imagemagick-jpeg": (["convert"], *image_round_trip(im_decode, im_encode, "photo.jpg", "brighter.jpg")),
    "graphicsmagick": (["gm"], *image_round_trip(gm_decode, gm_encode, "photo.jpg", "muted.png")),
    "ffmpeg-image": (["ffmpeg"], *image_round_trip(ff_decode, ff_encode, "photo.png", "vivid.png")),
    "pillow": (["python3 (with Pillow)"], *image_round_trip(pil_decode, pil_encode, "photo.png", "vivid.png")),
    "xargs": (["find", "xargs", "nproc"], make_photos, check_photos),
    "parallel": (["parallel"], make_photos, check_photos),
    "video": (["ffmpeg", "ffprobe"], make_clip, check_clip),
}


def has_pillow(python):
    return subprocess.run([python, "-c", "import PIL"], stderr=subprocess.DEVNULL).returncode == 0


# Real clients, recognised by what their version command prints: another program may bear the name.
CLIENTS = {
    "convert": (["convert", "-version"], "Version: ImageMagick", "ImageMagick"),
    "gm": (["gm", "version"], "GraphicsMagick", "GraphicsMagick"),
    "ffmpeg": (["ffmpeg", "-version"], "ffmpeg version", "ffmpeg"),
    "ffprobe": (["ffprobe", "-version"], "ffprobe version", "ffmpeg's ffprobe"),
    "parallel": (["parallel", "--version"], "GNU parallel", "GNU parallel"),
}


def not_the_client(tool):
    """None when `tool` on PATH is the real client, else why the recipe is skipped."""
    argv, mark, what = CLIENTS[tool]
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=10)
        said = done.stdout.decode(errors="replace")
    except (OSError, subprocess.TimeoutExpired) as e:
        said = str(e)
    if mark in said:
        return None
    return f"{tool} on PATH is not {what} ('{' '.join(argv)}' does not say '{mark}')"


def prepare_path(bindir, hsvscale, tools):
    """PATH for the recipe: the built hsvscale first; None and a reason when a tool is missing."""
    os.symlink(os.path.abspath(hsvscale), os.path.join(bindir, "hsvscale"))
    for tool in tools:
        if tool.startswith("python3"):
            python = shutil.which("python3")
            if python and has_pillow(python):
                continue
            # Debian's Pillow belongs to Debian's python3, which another python3 may hide on PATH.
            if os.access("/usr/bin/python3", os.X_OK) and has_pillow("/usr/bin/python3"):
                os.symlink("/usr/bin/python3", os.path.join(bindir, "python3"))
                continue
            return "no python3 with Pillow (Debian: python3-pil)"
        if not shutil.which(tool):
            return f"{tool} is not installed"
        if tool in CLIENTS:
            reason = not_the_client(tool)
            if reason:
                return reason
    return None


def run_recipe(page_recipes, hsvscale, name):
    if name not in page_recipes:
        raise Failure(f"no page has a recipe '{name}'")
    if name not in CHECKS:
        raise Failure(f"recipe '{name}' has no check in {sys.argv[0]}")
    language, text = page_recipes[name]
    tools, *fixtures = CHECKS[name]
    rounds = fixtures[0] if isinstance(fixtures[0], list) else [tuple(fixtures)]
    with tempfile.TemporaryDirectory() as top:
        bindir = os.path.join(top, "bin")
        os.mkdir(bindir)
        missing = prepare_path(bindir, hsvscale, tools)
        if missing:
            print(f"skipped: {missing}", file=sys.stderr)
            return SKIP
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
        for number, (make, check) in enumerate(rounds, 1):
            work = os.path.join(top, f"work{number}")
            os.mkdir(work)
            s = Scratch(work, env, os.path.join(bindir, "hsvscale"))
            s.write_ppm("card.ppm", CARD)
            make(s)
            # Strict shell: a failure in any stage of a pipeline fails the recipe.
            argv = ["bash", "-e", "-o", "pipefail", "-c", text] if language == "sh" else ["python3", "-c", text]
            print(f"running recipe '{name}' on {make.__name__[5:].replace('_', ' ')}:\n{text}")
            done = subprocess.run(argv, cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if done.stdout or done.stderr:
                print((done.stdout + done.stderr).decode(errors="replace"))
            expect(done.returncode == 0, f"the recipe exited with status {done.returncode}")
            check(s, options_of(language, text))
    print(f"recipe '{name}': results checked")
    return 0


def read_recipes(pages):
    """Every page's recipes by name, as (language, text)."""
    recipes, where = {}, {}
    for page in pages:
        with open(page) as f:
            text = f.read()
        found = RECIPE.findall(text)
        expect(text.count("<!-- recipe:") == len(found),
               f"{page}: a recipe marker is not followed by a ```sh or ```python block")
        expect(len({n for n, _, _ in found}) == len(found), f"{page}: two recipes have the same name")
        for name, language, block in found:
            # A page that shows another's recipe must show it as the tests run it.
            expect(recipes.get(name, (language, block)) == (language, block),
                   f"recipe '{name}' reads differently in {page} and {where.get(name)}")
            recipes[name], where[name] = (language, block), page
    return recipes


def main():
    hsvscale, name, *pages = sys.argv[1:]
    try:
        expect(pages, "no pages given")
        recipes = read_recipes(pages)
        if name == "--names":
            expect(set(recipes) == set(CHECKS), f"recipes {sorted(recipes)} against checks {sorted(CHECKS)}")
            print(f"{len(recipes)} recipes, each with its check")
            return 0
        return run_recipe(recipes, hsvscale, name)
    except Failure as e:
        print(f"FAILED: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
