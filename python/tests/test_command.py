"""python3 -m hsvscale: the program's options read by its rules, and its
bytes on the pixels of PNG, 16-bit PNG, TIFF and JPEG files, written back
in the output's format with 16 bits, alpha, ICC profile, EXIF and resolution
kept; what it cannot keep refused with advice. Files are made and read back
by ImageMagick where Pillow cannot hold them (16-bit colour)."""
import io
import shutil
import subprocess
import sys

import pytest

from conftest import _header, corner_image, np, run_program

hsvscale = pytest.importorskip("hsvscale")
Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed (Debian: python3-pil)")
CONVERT = shutil.which("convert")
needs_convert = pytest.mark.skipif(CONVERT is None, reason="ImageMagick is not installed (Debian: imagemagick)")


def command(*args, stdin=None):
    return subprocess.run([sys.executable, "-m", "hsvscale", *map(str, args)], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def pam(a, maxval):
    """a (H, W, C) as a PAM of that maxval."""
    h, w, depth = a.shape
    kind = {1: b"GRAYSCALE", 2: b"GRAYSCALE_ALPHA", 3: b"RGB", 4: b"RGB_ALPHA"}[depth]
    header = b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (w, h, depth, maxval, kind)
    return header + a.astype(">u2" if maxval > 255 else np.uint8).tobytes()


def convert_to(path, a, maxval):
    subprocess.run([CONVERT, "pam:-", "-depth", "16" if maxval > 255 else "8", str(path)], input=pam(a, maxval),
                   check=True)


def read_back(path):
    """A file's samples as ImageMagick reads them, (H, W, C), and their maxval."""
    done = subprocess.run([CONVERT, str(path), "pam:-"], stdout=subprocess.PIPE, check=True)
    end, depth = _header(done.stdout)
    maxval = int(done.stdout[:end].split(b"MAXVAL ")[1].split(b"\n")[0])
    h = int(done.stdout[:end].split(b"HEIGHT ")[1].split(b"\n")[0])
    w = int(done.stdout[:end].split(b"WIDTH ")[1].split(b"\n")[0])
    raw = np.frombuffer(done.stdout[end:], ">u2" if maxval > 255 else np.uint8)
    return raw.reshape(h, w, depth), maxval


def made_by_pillow(mode, extension):
    def make(path, a, maxval):
        Image.fromarray(a[..., 0] if a.shape[2] == 1 else a, mode).save(path)
    return make


# (name, extension, channels, maxval, how the file is made)
FILES = [
    ("png", ".png", 3, 255, made_by_pillow("RGB", ".png")),
    ("png rgba", ".png", 4, 255, made_by_pillow("RGBA", ".png")),
    ("png 16-bit", ".png", 3, 65535, convert_to),
    ("png 16-bit rgba", ".png", 4, 65535, convert_to),
    ("png 16-bit grey", ".png", 1, 65535, made_by_pillow("I;16", ".png")),
    ("tiff", ".tif", 3, 255, made_by_pillow("RGB", ".tif")),
    ("tiff 16-bit rgba", ".tif", 4, 65535, convert_to),
    ("tiff 16-bit grey", ".tif", 1, 65535, made_by_pillow("I;16", ".tif")),
]
OPTIONS = [["-s", "30", "-v", "-10"], ["-sat", "-40", "-hu", "75", "-norm"], ["-value", "20", "-n", "-hue", "-30"]]


@needs_convert
@pytest.mark.parametrize("name, extension, channels, maxval, make", FILES, ids=[f[0] for f in FILES])
def test_results_are_the_program_s_bytes_in_the_same_format_and_depth(tmp_path, name, extension, channels, maxval,
                                                                       make):
    a = corner_image((13, 17, channels), np.uint16 if maxval > 255 else np.uint8, maxval, seed=51)
    source = tmp_path / f"in{extension}"
    make(source, a, maxval)
    assert np.array_equal(read_back(source)[0], a), "the fixture holds other samples"
    layout = {1: "L", 3: "RGB", 4: "RGBA"}[channels]
    for options in OPTIONS:
        target = tmp_path / f"out{extension}"
        done = command(*options, source, target)
        assert done.returncode == 0, done.stderr.decode()
        expected, report = run_program(a, layout, maxval, options)
        got, got_maxval = read_back(target)
        assert got_maxval == maxval and np.array_equal(got, expected), options
        assert done.stderr.decode() == report, "the range report differs from the program's"


def test_jpeg_input_gives_the_program_s_bytes_on_its_decoded_pixels(tmp_path):
    a = corner_image((16, 24, 3), np.uint8, 255, seed=52)
    Image.fromarray(a).save(tmp_path / "in.jpg", quality=90)
    decoded = np.asarray(Image.open(tmp_path / "in.jpg"))
    done = command("-s", "35", "-n", tmp_path / "in.jpg", tmp_path / "out.png")
    assert done.returncode == 0, done.stderr.decode()
    assert np.array_equal(np.asarray(Image.open(tmp_path / "out.png")),
                          run_program(decoded, "RGB", 255, ["-s", "35", "-n"])[0])
    # JPEG again: written with the input's own tables, so of its quality.
    done = command("-s", "35", tmp_path / "in.jpg", tmp_path / "out.jpg")
    assert done.returncode == 0, done.stderr.decode()
    assert Image.open(tmp_path / "out.jpg").quantization == Image.open(tmp_path / "in.jpg").quantization


def icc_profile():
    cms = pytest.importorskip("PIL.ImageCms", reason="Pillow is built without LittleCMS")
    return cms.ImageCmsProfile(cms.createProfile("sRGB")).tobytes()


def exif_bytes():
    exif = Image.Exif()
    exif[0x010E] = "a test card"  # ImageDescription
    return exif.tobytes()


@needs_convert
@pytest.mark.parametrize("extension, maxval", [(".png", 255), (".jpg", 255), (".tif", 255), (".png", 65535),
                                               (".tif", 65535)])
def test_icc_profile_exif_and_resolution_are_kept(tmp_path, extension, maxval):
    source = tmp_path / f"in{extension}"
    icc = icc_profile()
    if maxval == 255:
        Image.fromarray(corner_image((8, 10, 3), np.uint8, 255, seed=53)).save(
            source, icc_profile=icc, exif=exif_bytes(), dpi=(300, 300))
    else:
        # 16-bit colour, with a profile and a resolution, as ImageMagick writes it.
        plain = tmp_path / f"plain{extension}"
        convert_to(plain, corner_image((8, 10, 3), np.uint16, 65535, seed=53), maxval)
        subprocess.run([CONVERT, str(plain), "-profile", str(write(tmp_path / "p.icc", icc)), "-density", "300",
                        "-units", "PixelsPerInch", str(source)], check=True)
    target = tmp_path / f"out{extension}"
    done = command("-s", "20", source, target)
    assert done.returncode == 0, done.stderr.decode()
    before, after = Image.open(source), Image.open(target)
    assert after.info.get("icc_profile") == before.info.get("icc_profile") and before.info.get("icc_profile")
    assert after.info.get("dpi") == pytest.approx(before.info.get("dpi"), rel=1e-3) and before.info.get("dpi")
    if maxval == 255:
        assert after.getexif().get(0x010E) == "a test card"
    assert read_back(target)[1] == maxval


def write(path, data):
    path.write_bytes(data)
    return path


def palette_image():
    im = Image.fromarray(corner_image((4, 6), np.uint8, 7, seed=54), "P")
    im.putpalette([v for i in range(8) for v in (30 * i, 255 - 30 * i, 17 * i)])
    return im


def colour_keyed():
    im = Image.fromarray(corner_image((4, 6, 3), np.uint8, 255, seed=57))
    im.info["transparency"] = (0, 0, 0)  # PNG's colour key: written as its tRNS
    return im


@pytest.mark.parametrize("name, make, words", [
    ("palette.png", palette_image, "palette image"),
    ("cmyk.jpg", lambda: Image.new("CMYK", (3, 2), (10, 20, 30, 40)), "CMYK"),
    ("bitmap.png", lambda: Image.new("1", (3, 2)), "bitmap"),
    ("key.png", lambda: colour_keyed(), "marks its transparent pixels by their colour"),
])
def test_what_cannot_be_kept_is_refused_with_advice(tmp_path, name, make, words):
    make().save(tmp_path / name)
    done = command("-s", "10", tmp_path / name, tmp_path / "out.png")
    assert done.returncode == 1
    text = done.stderr.decode()
    assert text.startswith("hsvscale: ") and words in text and "convert it to" in text and text.count("\n") == 1
    assert not (tmp_path / "out.png").exists()


def test_files_it_cannot_read_or_write_are_refused_saying_why(tmp_path):
    Image.fromarray(corner_image((4, 5, 3), np.uint8, 255)).save(tmp_path / "in.png")
    frames = [Image.new("L", (3, 2), v) for v in (10, 200)]
    frames[0].save(tmp_path / "frames.tif", save_all=True, append_images=frames[1:])
    (tmp_path / "text.png").write_bytes(b"not an image\n")
    if CONVERT:
        convert_to(tmp_path / "in16.png", corner_image((4, 5, 3), np.uint16, 65535), 65535)
    cases = [
        ([tmp_path / "missing.png", tmp_path / "out.png"], "cannot open '"),
        ([tmp_path / "text.png", tmp_path / "out.png"], "is not an image file Pillow reads"),
        ([tmp_path / "frames.tif", tmp_path / "out.tif"], "holds 2 images"),
        ([tmp_path / "in.png", tmp_path / "out.unknown"], "cannot tell an image format from the name"),
        ([tmp_path / "in.png", tmp_path / "no-such-dir" / "out.png"], "cannot write '"),
    ] + ([([tmp_path / "in16.png", tmp_path / "out.jpg"], "cannot write 16-bit colour as JPEG")] if CONVERT else [])
    for args, words in cases:
        done = command(*args)
        assert done.returncode == 1 and done.stderr.decode().startswith("hsvscale: "), done.stderr
        assert words in done.stderr.decode(), done.stderr


def test_options_are_read_by_the_program_s_rules(tmp_path):
    a = corner_image((6, 7, 3), np.uint8, 255, seed=55)
    Image.fromarray(a).save(tmp_path / "in.png")

    def result(*options):
        done = command(*options, tmp_path / "in.png", tmp_path / "out.png")
        assert done.returncode == 0, done.stderr.decode()
        return np.asarray(Image.open(tmp_path / "out.png")), done.stderr.decode()

    cases = [
        (["-s", "12abc"], ["-saturation", "12"]),          # leading digits count
        (["-s", "abc"], []),                                # none is 0
        (["-sa", "99999999999"], ["-s", "2147483647"]),     # beyond 32 bits: the end
        (["-v", "10", "-v", "-30"], ["-value", "-30"]),     # the later value counts
        (["-hu", "390"], ["-hue", "30"]),
        (["-normal"], ["-normalize"]),
        (["-fi", "-s", "20"], ["-fine", "-s", "20"]),
    ]
    for given, same in cases:
        assert np.array_equal(result(*given)[0], result(*same)[0]), given
        assert np.array_equal(result(*given)[0], run_program(a, "RGB", 255, given)[0]), given
    # -quiet silences the range report; after the names, options are not looked at, and said to be ignored.
    assert result("-n")[1].startswith("hsvscale: Min is ")
    assert result("-quiet", "-n")[1] == ""
    done = command("-s", "30", tmp_path / "in.png", tmp_path / "out.png", "-v", "40")
    assert done.returncode == 0
    assert done.stderr.decode() == (f"hsvscale: ignoring what follows the output name '{tmp_path / 'out.png'}': "
                                    "-v 40 (options go before it)\n")
    assert np.array_equal(np.asarray(Image.open(tmp_path / "out.png")), result("-s", "30")[0])


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["-x", "a", "b"], ["-f", "a", "b"], ["-s"], ["-s", "10", "in.png"], [],
                                  ["-quiet"], ["-h", "in.png", "out.png"]])
def test_usage_mistakes_and_h_give_the_usage(args):
    done = command(*args)
    assert done.returncode == 1
    text = done.stderr.decode()
    assert text.startswith("usage: python3 -m hsvscale [-saturation <+-s>] [-value <+-v>] [-normalize] "
                           "[-hue <degrees>] [-fine] [-threads <n>] [-quiet] [-version] <input> <output>\n")
    assert "  -hue N " in text and "More: " in text


def test_version_is_given_where_options_stand():
    done = command("-version")
    assert done.returncode == 0 and done.stderr.decode() == f"hsvscale version {hsvscale.__version__}\n"
    # Only where options stand: after -s it is the number (0), and then
    # input and output are missing.
    done = command("-s", "-version")
    assert done.returncode == 1 and done.stderr.decode().startswith("usage: ")


def test_standard_input_is_read_with_a_dash(tmp_path):
    a = corner_image((5, 6, 3), np.uint8, 255, seed=56)
    saved = io.BytesIO()
    Image.fromarray(a).save(saved, "PNG")
    done = command("-s", "25", "-", tmp_path / "out.png", stdin=saved.getvalue())
    assert done.returncode == 0, done.stderr.decode()
    assert np.array_equal(np.asarray(Image.open(tmp_path / "out.png")), hsvscale.adjust(a, 25))
