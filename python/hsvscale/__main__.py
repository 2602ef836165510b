"""python3 -m hsvscale [options] <input> <output>: the program's adjustment on
any image file Pillow reads, written in the format the output's name asks
for. The options are the program's, read by its rules (see usage below):
each setting of hsvscale._settings is an option of its name."""
import sys

import hsvscale
from hsvscale import _files
from hsvscale._settings import SETTINGS

PROGRAM = "hsvscale"
COMMAND = "python3 -m hsvscale"
FAILURE = 1
# A percentage change or a number of degrees on the command line is a C int.
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
# Options may be shortened to this many characters, the '-' included; those
# starting as -h does to one more, since -h asks for the usage.
MIN_KEYWORD = 2
HELP = "-h"
# Spelled in full, and only where options stand.
QUIET, VERSION = "-quiet", "-version"


class UsageError(Exception):
    pass


def shortest(setting):
    if setting.shortest:
        return setting.shortest
    return MIN_KEYWORD + 1 if ("-" + setting.name).startswith(HELP) else MIN_KEYWORD


def usage():
    options = " ".join(f"[-{s.name} <{s.metavar}>]" if s.metavar else f"[-{s.name}]" for s in SETTINGS)
    lines = [f"usage: {COMMAND} {options} [{QUIET}] [{VERSION}] <input> <output>"]
    for s in SETTINGS:
        lines.append(f"  {('-' + s.name + (' N' if s.metavar else '')).ljust(15)}{s.help}")
    lines += [
        f"  {QUIET.ljust(15)}no informational messages",
        f"  {VERSION.ljust(15)}print the version and exit",
        "Options may be shortened to two characters (-s, -v, -n), -hue and -fine",
        "to three (-hu, -fi).",
        "Reads any image file Pillow reads from <input> (- for standard input) and writes it to <output>,",
        "in the format its name asks for: 16-bit PNG and TIFF stay 16-bit, alpha is untouched, and the ICC",
        "profile, EXIF and resolution are kept where the format holds them.",
        "More: python3 -m pydoc hsvscale",
    ]
    return "\n".join(lines) + "\n"


def integer_argument(text):
    """As C's atoi reads it: leading space and a sign, then leading digits
    (none is 0), stopping at the 32-bit range's ends."""
    rest = text.lstrip(" \t\n\v\f\r")
    negative = rest.startswith("-")
    if rest[:1] in ("-", "+"):
        rest = rest[1:]
    digits = len(rest) - len(rest.lstrip("0123456789"))
    magnitude = int(rest[:digits]) if digits else 0
    return max(INT32_MIN, min(INT32_MAX, -magnitude if negative else magnitude))


def parse(argv):
    """The settings, whether quiet, the input and output names, and what
    followed them; -version prints and exits as the program's does."""
    settings, quiet = {}, False
    n = 0
    while n < len(argv) and argv[n].startswith("-") and argv[n] != "-":
        arg = argv[n]
        for s in SETTINGS:
            if shortest(s) <= len(arg) and ("-" + s.name).startswith(arg):
                if s.metavar:
                    n += 1
                    if n == len(argv):
                        raise UsageError()
                    settings[s.name] = integer_argument(argv[n])
                else:
                    settings[s.name] = True
                break
        else:
            if arg == QUIET:
                quiet = True
            elif arg == VERSION:
                print(f"{PROGRAM} version {hsvscale.__version__}", file=sys.stderr)
                sys.exit(0)
            else:
                raise UsageError()
        n += 1
    if len(argv) - n < 2:
        raise UsageError()
    return settings, quiet, argv[n], argv[n + 1], argv[n + 2:]


def message(text):
    # One line, as the program's: control characters in names as \xNN.
    shown = "".join(c if c.isprintable() or c == "\t" else f"\\x{ord(c):02x}" for c in text)
    print(f"{PROGRAM}: {shown}", file=sys.stderr)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    try:
        settings, quiet, input_name, output_name, ignored = parse(argv)
    except UsageError:
        sys.stderr.write(usage())
        return FAILURE
    if ignored and not quiet:
        message(f"ignoring what follows the output name '{output_name}': {' '.join(ignored)} "
                "(options go before it)")
    try:
        image = _files.read(input_name)
        if settings.get("normalize") and image.samples.size:
            # Reported, as the program does, before the image is written.
            low, high = hsvscale.value_range(image.samples, maxval=image.maxval, fine=settings.get("fine", False))
            if not quiet:
                message(f"Min is {low:4d}\tMax = {high:4d}")
            settings["normalize"] = (low, high)
        samples = hsvscale.adjust(image.samples, maxval=image.maxval, **settings)
        _files.write(output_name, image, samples)
    except _files.FileError as e:
        message(str(e))
        return FAILURE
    except hsvscale.SampleError as e:
        message(f"'{input_name}': {e}")
        return FAILURE
    return 0


if __name__ == "__main__":
    sys.exit(main())
