# Types of the package's functions: samples are uint8 or uint16 (">u2" too),
# and a result, or `out`, has the input's dtype.
from typing import Any, List, Literal, Optional, Tuple, TypeVar, Union

import numpy as np
from numpy.typing import NDArray
from PIL.Image import Image

__version__: str

Layout = Literal["L", "LA", "RGB", "BGR", "RGBA", "BGRA", "ARGB", "ABGR", "GRAY", "GRAYA"]
Integer = Union[int, np.integer[Any]]
# normalize: False, True (each image's own range) or a (min, max) range in thousandths.
Normalize = Union[bool, np.bool_, Tuple[Integer, Integer], List[Integer], NDArray[np.integer[Any]]]
Samples = TypeVar("Samples", np.uint8, np.uint16)

IMAGE_MODES: Tuple[str, ...]

class SampleError(ValueError):
    """A colour or grey sample above maxval, and where it lies."""

    image: Optional[int]  # which image of a batch; None for one image
    row: Optional[int]  # None from hsvscale.dask where x's chunk sizes are unknown
    column: Optional[int]
    channel: int
    sample: int
    maxval: int

def adjust(
    a: NDArray[Samples],
    saturation: Integer = ...,
    value: Integer = ...,
    normalize: Normalize = ...,
    *,
    hue: Integer = ...,
    fine: bool = ...,
    threads: Integer = ...,
    layout: Optional[Layout] = ...,
    maxval: Optional[Integer] = ...,
    out: Optional[NDArray[Samples]] = ...,
) -> NDArray[Samples]: ...
def value_range(
    a: NDArray[Samples], *, layout: Optional[Layout] = ..., maxval: Optional[Integer] = ..., fine: bool = ...
) -> Tuple[int, int]: ...
def adjust_image(
    im: Image,
    saturation: Integer = ...,
    value: Integer = ...,
    normalize: Normalize = ...,
    *,
    hue: Integer = ...,
    fine: bool = ...,
    threads: Integer = ...,
) -> Image: ...
