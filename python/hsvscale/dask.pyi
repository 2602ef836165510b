from typing import Optional, Union

import dask.array as da
from numpy.typing import NDArray

from . import Integer, Layout, Normalize, Samples

def adjust(
    x: Union[da.Array, NDArray[Samples]],
    saturation: Integer = ...,
    value: Integer = ...,
    normalize: Normalize = ...,
    *,
    hue: Integer = ...,
    fine: bool = ...,
    threads: Integer = ...,
    layout: Optional[Layout] = ...,
    maxval: Optional[Integer] = ...,
) -> da.Array: ...
