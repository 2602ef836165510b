"""hsvscale.adjust over the chunks of a dask array, on any scheduler
(dask.distributed's included): every chunk is adjusted where it lies.

    import hsvscale.dask
    y = hsvscale.dask.adjust(x, saturation=30, normalize=True, hue=-20)   # lazy; y.compute(), y.to_zarr(...)

The result equals hsvscale.adjust on the whole array. With normalize=True
the image's range is the lowest and highest of the chunks' own ranges, found
in a pass over the chunks of its own before any is adjusted, so every chunk
is stretched over the same range and no seams appear where chunks meet.
The chunks are read twice for it, as the program reads a file twice for
-normalize: memory stays that of the chunks in flight, whatever the size of
the image, at the cost of computing each chunk of x (a read, a decoding)
twice.
"""
import functools
import math

import dask.array as da
import numpy
from dask.graph_manipulation import bind

import hsvscale
from hsvscale import _hsvscale
from hsvscale._settings import takes_settings

# The range of a chunk without pixels: above every value (in either unit)
# and below every value, so that it changes neither the lowest nor the highest.
_NO_RANGE = (numpy.iinfo(numpy.int32).max, 0)


@takes_settings("x", after=(("layout", None), ("maxval", None)))
def adjust(x, settings, layout, maxval):
    """hsvscale.adjust over a dask array (H, W) or (H, W, C), lazily; the
    arguments are as there. The channel axis is made one chunk; rows and
    columns keep theirs, and chunks without rows or columns (as a selection
    like x[mask] or x[:0] makes) are taken: an array without pixels gives
    one without pixels. Bad arguments are refused here, not on a
    worker; so are masked chunks, as hsvscale.adjust refuses a masked array.
    A sample above maxval raises hsvscale.SampleError naming its row and
    column in x (where a chunk's rows are of unknown number, its row in
    that chunk and which chunk it is).

    With normalize=True, x's chunks are computed twice, once for the range
    and once for the adjustment (see the module's docstring), rather than
    all held in memory until the range is known."""
    x = da.asarray(x)
    if isinstance(x._meta, numpy.ma.MaskedArray):
        raise TypeError("hsvscale.dask.adjust: x's chunks are masked arrays, whose masks would be ignored: "
                        "x.map_blocks(numpy.ma.getdata) adjusts every sample, masked or not")
    if x.ndim not in (2, 3) or (x.ndim == 3 and not 1 <= x.shape[2] <= 4):
        raise ValueError(f"hsvscale.dask.adjust: shape {x.shape} is not (H, W) or (H, W, C) with C 1 to 4")
    # One pixel of the same kind shows now what every chunk would refuse,
    # in words about x.
    probe = numpy.zeros((1, 1) + x.shape[2:], dtype=x.dtype)
    _hsvscale.check("dask.adjust", "x", str(x.shape), probe, settings, layout, maxval)

    if x.ndim == 3:
        x = x.rechunk({2: -1})
    meta = numpy.empty((0,) * x.ndim, dtype=x.dtype)
    normalize = settings["normalize"]
    if not (isinstance(normalize, (bool, numpy.bool_)) and normalize):
        return x.map_blocks(functools.partial(_adjust_block, settings=settings, layout=layout, maxval=maxval),
                            dtype=x.dtype, meta=meta)

    # Each chunk's range as a (1, 1, 2) block, then the lowest low and the
    # highest high: 0-d arrays that every chunk's adjustment takes whole.
    ranges = x.map_blocks(functools.partial(_block_range, layout=layout, maxval=maxval, fine=settings["fine"]),
                          chunks=((1,) * x.numblocks[0], (1,) * x.numblocks[1], (2,)),
                          new_axis=[2] if x.ndim == 2 else None,
                          dtype=numpy.int32, meta=numpy.empty((0, 0, 0), dtype=numpy.int32))
    lowest, highest = ranges[..., 0].min(), ranges[..., 1].max()
    # The adjustment reads a copy of x's graph that starts only once the
    # range is known: with x itself, every chunk would be kept from its
    # range's pass until its adjustment, which waits for the last range.
    again = bind(x, [lowest, highest])
    return again.map_blocks(functools.partial(_adjust_block_over, settings=settings, layout=layout, maxval=maxval),
                            lowest, highest, dtype=x.dtype, meta=meta)


def _adjust_block(block, settings, layout, maxval, block_info=None):
    with _whole_array_places(block_info):
        return _hsvscale.adjust("dask.adjust", block, settings, layout, maxval, None)


def _block_range(block, layout, maxval, fine, block_info=None):
    found = _NO_RANGE
    if block.size:
        with _whole_array_places(block_info):
            found = _hsvscale.value_range("dask.adjust", block, layout, maxval, fine)
    return numpy.array(found, dtype=numpy.int32).reshape(1, 1, 2)


def _adjust_block_over(block, lowest, highest, settings, layout, maxval, block_info=None):
    # Every chunk empty: lowest is above highest, and nothing is adjusted.
    if block.size == 0:
        return block.copy()
    over = dict(settings, normalize=(int(lowest), int(highest)))
    with _whole_array_places(block_info):
        return _hsvscale.adjust("dask.adjust", block, over, layout, maxval, None)


class _whole_array_places:
    """Gives a refused sample's place in the whole array rather than in its chunk."""

    def __init__(self, block_info):
        self.info = block_info[0] if block_info else None

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        if not isinstance(error, hsvscale.SampleError) or self.info is None:
            return False
        (row_start, _), (column_start, _) = self.info["array-location"][:2]
        chunk = tuple(self.info["chunk-location"][:2])
        row = None if math.isnan(row_start) else int(row_start) + error.row
        column = None if math.isnan(column_start) else int(column_start) + error.column
        row_text = f"row {row}" if row is not None else f"row {error.row} of chunk {chunk}"
        column_text = f"column {column}" if column is not None else f"column {error.column} of chunk {chunk}"
        unknown = " (x's chunk sizes are unknown, so the place is given in its chunk)" \
            if row is None or column is None else ""
        whole = hsvscale.SampleError(f"hsvscale.dask.adjust: sample {error.sample} at {row_text}, {column_text}, "
                                     f"channel {error.channel} is above maxval {error.maxval}{unknown}")
        whole.image, whole.row, whole.column, whole.channel = None, row, column, error.channel
        whole.sample, whole.maxval, whole.chunk = error.sample, error.maxval, chunk
        raise whole from None
