"""Image files as `python3 -m hsvscale` reads and writes them, through Pillow:
samples as an array the library takes, and back into a file of the format
the output's name asks for, keeping the ICC profile, EXIF and resolution
where that format holds them.

Pillow holds 16-bit colour only as 8 bits: a 16-bit colour PNG or TIFF is
read twice through Pillow's own decoder, once for each byte of its samples,
and written by the small writers here."""
import io
import struct
import sys
import zlib

import numpy

# Raised with a message for the user: what went wrong and what to do.
class FileError(Exception):
    pass


_EIGHT_BITS = 255
_SIXTEEN_BITS = 65535
# Pillow's modes the adjustment cannot keep, and what to do instead.
_REFUSED = {
    "P": "a palette image, whose colours an adjustment would take out of its palette: convert it to RGB "
         "(RGBA to keep its transparency) first",
    "PA": "a palette image with alpha, whose colours an adjustment would take out of its palette: convert it "
          "to RGBA first",
    "CMYK": "CMYK, which an adjustment in RGB cannot give back as it was: convert it to RGB first (with its ICC "
            "profile, such as by a colour-managed converter)",
    "1": "a bitmap, which an adjustment would fill with greys: convert it to greyscale (mode L) first",
}
# What is carried from the input to the output, where its format holds it.
_KEPT = ("icc_profile", "exif", "dpi")
# A JPEG written from another format: Pillow's default (75) shows its blocks.
_JPEG_QUALITY = 90


class Image:
    """An image as read: its samples, their maxval, Pillow's mode (None for
    16-bit colour), the file's format and the metadata to keep."""

    def __init__(self, samples, maxval, mode, source_format, info, jpeg=None):
        self.samples, self.maxval, self.mode = samples, maxval, mode
        self.format, self.info, self.jpeg = source_format, info, jpeg


def _open(source):
    from PIL import Image as PILImage

    if isinstance(source, io.BytesIO):
        source.seek(0)
    return PILImage.open(source)


def read(name):
    from PIL import UnidentifiedImageError

    # Standard input is read whole, to be decoded more than once.
    source = io.BytesIO(sys.stdin.buffer.read()) if name == "-" else name
    try:
        im = _open(source)
    except FileNotFoundError as e:
        raise FileError(f"cannot open '{name}': {e.strerror}") from None
    except UnidentifiedImageError:
        raise FileError(f"'{name}' is not an image file Pillow reads") from None
    except OSError as e:
        raise FileError(f"cannot open '{name}': {e.strerror or e}") from None
    frames = getattr(im, "n_frames", 1)
    if frames > 1:
        raise FileError(f"'{name}' holds {frames} images: adjust each alone (such as with "
                        "ImageSequence.Iterator in Pillow)")
    info = {key: value for key, value in im.info.items() if key in _KEPT}
    if im.format == "TIFF":
        info.update(_tiff_exif(im))
    if im.tile and im.tile[0][0] == "ppm" and im.tile[0][3][1] > _EIGHT_BITS:
        # Pillow would scale its samples down to 8 bits.
        raise FileError(f"'{name}' is a PPM or PGM of maxval {im.tile[0][3][1]}, which Pillow reads as 8 bits: "
                        "the hsvscale program reads it as it is")
    wide = _sixteen_bit_colour(im)
    try:
        if wide is not None:
            samples, maxval, mode = _read_wide(source, im, wide), _SIXTEEN_BITS, None
        else:
            samples, maxval, mode = _read_pillow(name, im)
    except (OSError, SyntaxError, ValueError) as e:
        if isinstance(e, FileError):
            raise
        raise FileError(f"cannot read '{name}': {e}") from None
    jpeg = None
    if im.format == "JPEG":
        from PIL import JpegImagePlugin
        # Its tables and sampling, so that a JPEG written again keeps its quality.
        jpeg = {"qtables": im.quantization, "subsampling": JpegImagePlugin.get_sampling(im)}
    return Image(samples, maxval, mode, im.format, info, jpeg)


# Tags of a TIFF's own directory that describe the picture, not how its
# samples lie (which the writer sets afresh): its EXIF, as Pillow writes it.
_TIFF_DESCRIPTIVE = (270, 271, 272, 305, 306, 315, 33432)  # description, make, model, software, date, artist, (c)
_TIFF_IFDS = (34665, 34853)  # the Exif and GPS directories


def _tiff_exif(im):
    from PIL import Image as PILImage

    found, kept = im.getexif(), PILImage.Exif()
    for tag in _TIFF_DESCRIPTIVE:
        if tag in found:
            kept[tag] = found[tag]
    for tag in _TIFF_IFDS:
        if tag in found:
            kept[tag] = found.get_ifd(tag)
    return {"exif": kept.tobytes()} if len(kept) else {}


def _sixteen_bit_colour(im):
    """The raw mode of a file's 16-bit colour samples ("RGB;16B", ...), which
    Pillow would give as 8 bits; None for any other image."""
    if im.mode not in ("RGB", "RGBA") or len(im.tile) == 0:
        return None
    args = im.tile[0][3]
    raw = args if isinstance(args, str) else args[0]
    return raw if isinstance(raw, str) and raw.startswith(im.mode + ";16") else None


def _read_wide(source, im, raw):
    """Each byte of the 16-bit samples through Pillow's decoder: its unpacker
    for one byte order keeps the first byte of each sample, the other's the
    second."""
    order = raw[len(im.mode) + 3:] or "N"
    if order == "N":
        order = "L" if sys.byteorder == "little" else "B"
    planes = {}
    for kept in ("B", "L"):
        copy = _open(source)
        copy.tile = [(t[0], t[1], t[2], _with_raw(t[3], f"{im.mode};16{kept}")) for t in copy.tile]
        copy.load()
        planes[kept] = numpy.asarray(copy).astype(numpy.uint16)
    high, low = (planes["B"], planes["L"]) if order == "B" else (planes["L"], planes["B"])
    return high << 8 | low


def _with_raw(args, raw):
    return raw if isinstance(args, str) else (raw,) + tuple(args[1:])


def _read_pillow(name, im):
    if im.mode in _REFUSED:
        raise FileError(f"'{name}' is {_REFUSED[im.mode]}")
    if "transparency" in im.info:
        raise FileError(f"'{name}' marks its transparent pixels by their colour, which the adjustment changes: "
                        "convert it to RGBA (or LA) first")
    if im.mode in ("L", "LA", "RGB", "RGBA"):
        return numpy.asarray(im), _EIGHT_BITS, im.mode
    if im.mode in ("I;16", "I;16L", "I;16B", "I"):
        samples = numpy.asarray(im)
        if im.mode == "I" and samples.size and (samples.min() < 0 or samples.max() > _SIXTEEN_BITS):
            raise FileError(f"'{name}' holds samples {samples.min()} to {samples.max()}, beyond 16 bits")
        return samples.astype(numpy.uint16), _SIXTEEN_BITS, "I;16"
    raise FileError(f"'{name}' is of Pillow's mode {im.mode}, whose samples are not RGB or grey: convert it to "
                    "RGB (or RGBA, or L) first")


def write(name, image, samples):
    """Writes the adjusted samples of `image` to `name`, in the format its
    name asks for."""
    from PIL import Image as PILImage

    PILImage.init()
    extension = name[name.rfind("."):].lower() if "." in name else ""
    file_format = PILImage.EXTENSION.get(extension)
    if file_format is None:
        raise FileError(f"cannot tell an image format from the name '{name}': name it .png, .tif, .jpg, ...")
    try:
        if image.mode is None:
            _write_wide(name, file_format, samples, image.info)
            return
        # Pillow makes no image of an empty array.
        size = (samples.shape[1], samples.shape[0])
        adjusted = PILImage.fromarray(samples, image.mode) if samples.size else PILImage.new(image.mode, size)
        options = dict(image.info)
        if file_format == "JPEG":
            options.update(image.jpeg or {"quality": _JPEG_QUALITY})
        adjusted.save(name, file_format, **options)
    except OSError as e:
        raise FileError(f"cannot write '{name}': {e.strerror or e}") from None
    except (KeyError, ValueError) as e:
        raise FileError(f"cannot write '{name}' as {file_format}: {e}") from None


def _write_wide(name, file_format, samples, info):
    writers = {"PNG": _png, "TIFF": _tiff}
    if file_format not in writers:
        raise FileError(f"cannot write 16-bit colour as {file_format} to '{name}': name a .png or .tif output")
    with open(name, "wb") as f:
        f.write(writers[file_format](samples, info))


# PNG: colour types by channels, and the resolution's unit (metres).
_PNG_COLOUR = {3: 2, 4: 6}
_METRES_PER_INCH = 0.0254
_EXIF_PREFIX = b"Exif\x00\x00"


def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _png(samples, info):
    height, width, channels = samples.shape
    chunks = [_png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, _PNG_COLOUR[channels], 0, 0, 0))]
    if "icc_profile" in info:
        chunks.append(_png_chunk(b"iCCP", b"ICC Profile\x00\x00" + zlib.compress(info["icc_profile"])))
    if "dpi" in info:
        x, y = (round(d / _METRES_PER_INCH) for d in info["dpi"])
        chunks.append(_png_chunk(b"pHYs", struct.pack(">IIB", x, y, 1)))
    if info.get("exif"):
        exif = info["exif"]
        chunks.append(_png_chunk(b"eXIf", exif[len(_EXIF_PREFIX):] if exif.startswith(_EXIF_PREFIX) else exif))
    rows = samples.astype(">u2").reshape(height, width * channels).view(numpy.uint8)
    filtered = numpy.concatenate([numpy.zeros((height, 1), numpy.uint8), rows], axis=1)  # filter 0 on each row
    chunks.append(_png_chunk(b"IDAT", zlib.compress(filtered.tobytes(), 6)))
    chunks.append(_png_chunk(b"IEND", b""))
    return b"\x89PNG\r\n\x1a\n" + b"".join(chunks)


# TIFF tags and field types.
_SHORT, _LONG, _RATIONAL, _UNDEFINED = 3, 4, 5, 7
_UNASSOCIATED_ALPHA = 2
_INCH = 2
_RESOLUTION_DENOMINATOR = 10000


def _tiff(samples, info):
    """A little-endian TIFF of one uncompressed strip (EXIF is not carried:
    it would need an IFD of its own)."""
    height, width, channels = samples.shape
    data = samples.astype("<u2").tobytes()
    tags = [
        (256, _LONG, [width]), (257, _LONG, [height]), (258, _SHORT, [16] * channels), (259, _SHORT, [1]),
        (262, _SHORT, [2]), (273, _LONG, [0]), (277, _SHORT, [channels]), (278, _LONG, [height]),
        (279, _LONG, [len(data)]), (284, _SHORT, [1]),
    ]
    if "dpi" in info:
        x, y = (round(d * _RESOLUTION_DENOMINATOR) for d in info["dpi"])
        tags += [(282, _RATIONAL, [x, _RESOLUTION_DENOMINATOR]), (283, _RATIONAL, [y, _RESOLUTION_DENOMINATOR]),
                 (296, _SHORT, [_INCH])]
    if channels == 4:
        tags.append((338, _SHORT, [_UNASSOCIATED_ALPHA]))
    if "icc_profile" in info:
        tags.append((34675, _UNDEFINED, list(info["icc_profile"])))
    tags.sort()
    header = 8
    ifd_size = 2 + 12 * len(tags) + 4
    extra_at = header + ifd_size
    entries, extra = [], b""
    for tag, kind, values in tags:
        packed = _tiff_values(kind, values)
        count = len(values) // 2 if kind == _RATIONAL else len(values)
        if len(packed) <= 4:
            entries.append((tag, kind, count, packed.ljust(4, b"\x00")))
        else:
            entries.append((tag, kind, count, struct.pack("<I", extra_at + len(extra))))
            extra += packed + (b"\x00" if len(packed) % 2 else b"")
    pixels_at = extra_at + len(extra)
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = struct.pack("<I", pixels_at)
        ifd += struct.pack("<HHI", tag, kind, count) + value
    ifd += struct.pack("<I", 0)
    return b"II*\x00" + struct.pack("<I", header) + ifd + extra + data


def _tiff_values(kind, values):
    code = {_SHORT: "H", _LONG: "I", _RATIONAL: "I", _UNDEFINED: "B"}[kind]
    return struct.pack(f"<{len(values)}{code}", *values)
