"""The settings every adjusting function takes, in one table: adjust,
adjust_image, hsvscale.dask.adjust and the command line's options all take
their signatures (and the options their names) from it, and module.cpp's
settings_of reads each by its name. A setting added here, there and in the
stubs (__init__.pyi, dask.pyi) reaches them all. A test holds the table to the C library's settings."""
from typing import NamedTuple


class Setting(NamedTuple):
    name: str
    default: object
    positional: bool  # may be passed by position, after the image
    help: str  # the command line's help for its option
    metavar: str = ""  # what follows the option in its usage, as the program's has it; "" for a switch
    shortest: int = 0  # characters the option abbreviates to, the '-' included, as the program's; 0: the rule


SETTINGS = (
    Setting("saturation", 0, True, "saturation becomes 100+N percent (-s 50: half as much again; -s -100: grey)",
            "+-s"),
    Setting("value", 0, True, "value (brightness) becomes 100+N percent, in the same way", "+-v"),
    Setting("normalize", False, True, "first stretch the image's value over its own range"),
    Setting("hue", 0, False, "turn every colour's hue by N degrees (120: red becomes green)", "degrees"),
    Setting("fine", False, False, "millionths: 16-bit and 10-bit images keep every level", shortest=3),
    Setting("threads", 1, False, "adjust each image on up to N threads (1: the calling thread alone)", "n"),
)

# The C library's settings that no row above names, and what stands for
# each: every other one of its settings must have a row.
LIBRARY_ONLY = {
    "range": "normalize's (min, max) pair",
    "path": "the environment's HSVSCALE_SIMD",
}


def takes_settings(first, after=()):
    """Makes `body(first, settings, **after)` a function of `first`, every
    setting (the positional ones first) and the keyword-only parameters
    `after`, as (name, default) pairs: a plain function, written out from
    the table as namedtuple and dataclasses write theirs, so that Python's
    own argument errors, inspect, help() and pickling see its signature at
    no cost to a call. body gets the settings as a dict."""
    positional = [s.name for s in SETTINGS if s.positional]
    keyword_only = [s.name for s in SETTINGS if not s.positional] + [name for name, _ in after]
    defaults = {**{s.name: s.default for s in SETTINGS}, **dict(after)}

    def wrap(body):
        params = ", ".join([first] + [f"{name}=_defaults[{name!r}]" for name in positional] + ["*"] +
                           [f"{name}=_defaults[{name!r}]" for name in keyword_only])
        settings = ", ".join(f"{s.name!r}: {s.name}" for s in SETTINGS)
        passed = "".join(f", {name}={name}" for name, _ in after)
        source = f"def {body.__name__}({params}):\n    return _body({first}, {{{settings}}}{passed})\n"
        namespace = {"_body": body, "_defaults": defaults}
        exec(source, namespace)  # noqa: S102 (the text is made above, from names in this package)
        call = namespace[body.__name__]
        call.__module__, call.__qualname__, call.__doc__ = body.__module__, body.__qualname__, body.__doc__
        return call

    return wrap
