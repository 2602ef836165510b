"""The settings every adjusting function takes, in one table: adjust,
adjust_image, hsvscale.dask.adjust and the command line's options all take
their signatures (and the options their names) from it, and module.cpp's
settings_of reads each by its name. A setting added here, there and in the
stubs (__init__.pyi, dask.pyi) reaches them all."""
import functools
import inspect
from typing import NamedTuple


class Setting(NamedTuple):
    name: str
    default: object
    positional: bool  # may be passed by position, after the image
    help: str  # the command line's help for its option
    metavar: str = ""  # what follows the option in its usage, as the program's has it; "" for a switch


SETTINGS = (
    Setting("saturation", 0, True, "saturation becomes 100+N percent (-s 50: half as much again; -s -100: grey)",
            "+-s"),
    Setting("value", 0, True, "value (brightness) becomes 100+N percent, in the same way", "+-v"),
    Setting("normalize", False, True, "first stretch the image's value over its own range"),
    Setting("hue", 0, False, "turn every colour's hue by N degrees (120: red becomes green)", "degrees"),
)

_KW = inspect.Parameter.KEYWORD_ONLY
_POS = inspect.Parameter.POSITIONAL_OR_KEYWORD


def signature(first, after=()):
    """`first`, then every setting (the positional ones first), then the
    keyword-only parameters `after` as (name, default) pairs."""
    params = [inspect.Parameter(first, _POS)]
    params += [inspect.Parameter(s.name, _POS, default=s.default) for s in SETTINGS if s.positional]
    params += [inspect.Parameter(s.name, _KW, default=s.default) for s in SETTINGS if not s.positional]
    params += [inspect.Parameter(name, _KW, default=default) for name, default in after]
    return inspect.Signature(params)


def takes_settings(first, after=()):
    """Makes `body(first, settings, **after)` a function of `signature(first,
    after)`: Python's own argument errors, inspect and pickling see that
    signature, and body gets the settings as a dict, defaults filled in."""
    sig = signature(first, after)
    names = [s.name for s in SETTINGS]
    positional = [p.name for p in sig.parameters.values() if p.kind == _POS]
    defaults = {p.name: p.default for p in sig.parameters.values() if p.default is not p.empty}
    keywords = frozenset(sig.parameters)

    def wrap(body):
        def refused(args, kwargs):
            if len(args) > len(positional):
                return (f"{body.__name__}() takes from 1 to {len(positional)} positional arguments "
                        f"but {len(args)} were given")
            try:
                sig.bind(*args, **kwargs)
            except TypeError as e:
                return f"{body.__name__}() {e}"  # as Python words it, for a function of that signature
            raise AssertionError("a call refused that its signature takes")

        @functools.wraps(body)
        def call(*args, **kwargs):
            # Bound by hand, as sig.bind would but in a fraction of its time
            # (a call on a small tile costs a few microseconds in all); a
            # mistake goes to sig.bind for Python's words.
            given = dict(defaults)
            given.update(zip(positional, args))
            if (len(args) > len(positional) or not keywords.issuperset(kwargs)
                    or any(name in kwargs for name in positional[:len(args)])):
                raise TypeError(refused(args, kwargs))
            given.update(kwargs)
            if first not in given:
                raise TypeError(refused(args, kwargs))
            return body(given[first], {name: given[name] for name in names},
                        **{name: given[name] for name, _ in after})

        call.__signature__ = sig
        del call.__wrapped__  # inspect and help() show the signature, not body's
        return call

    return wrap
