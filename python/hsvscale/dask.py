"""hsvscale.adjust over the chunks of a dask array, on any scheduler
(dask.distributed's included): every chunk is adjusted where it lies.

    import hsvscale.dask
    y = hsvscale.dask.adjust(x, saturation=30, normalize=True)   # lazy; y.compute(), y.to_zarr(...)

The result equals hsvscale.adjust on the whole array. With normalize=True
the image's range is the lowest and highest of the chunks' own ranges, found
in one pass over the chunks before any is adjusted, so every chunk is
stretched over the same range and no seams appear where chunks meet.
"""
import functools

import dask.array as da
import numpy

import hsvscale


def adjust(x, saturation=0, value=0, normalize=False, *, layout=None, maxval=None):
    """hsvscale.adjust over a dask array (H, W) or (H, W, C), lazily; the
    arguments are as there. The channel axis is made one chunk; rows and
    columns keep theirs. Bad arguments are refused here, not on a worker."""
    x = da.asarray(x)
    if x.ndim not in (2, 3) or (x.ndim == 3 and not 1 <= x.shape[2] <= 4):
        raise ValueError(f"hsvscale.dask.adjust: shape {x.shape} is not (H, W) or (H, W, C) with C 1 to 4")
    if 0 in x.shape[:2]:
        raise ValueError(f"hsvscale.dask.adjust: shape {x.shape} has no pixels")
    # One pixel of the same kind shows now what every chunk would refuse.
    probe = numpy.zeros((1, 1) + x.shape[2:], dtype=x.dtype)
    hsvscale.adjust(probe, saturation, value, normalize, layout=layout, maxval=maxval)

    if x.ndim == 3:
        x = x.rechunk({2: -1})
    meta = numpy.empty((0,) * x.ndim, dtype=x.dtype)
    settings = dict(saturation=saturation, value=value, layout=layout, maxval=maxval)
    if not (isinstance(normalize, (bool, numpy.bool_)) and normalize):
        return x.map_blocks(functools.partial(_adjust_block, normalize=normalize, **settings),
                            dtype=x.dtype, meta=meta)

    # Each chunk's range as a (1, 1, 2) block, then the lowest low and the
    # highest high: 0-d arrays that every chunk's adjustment takes whole.
    ranges = x.map_blocks(functools.partial(_block_range, layout=layout, maxval=maxval),
                          chunks=((1,) * x.numblocks[0], (1,) * x.numblocks[1], (2,)),
                          new_axis=[2] if x.ndim == 2 else None,
                          dtype=numpy.int32, meta=numpy.empty((0, 0, 0), dtype=numpy.int32))
    lowest, highest = ranges[..., 0].min(), ranges[..., 1].max()
    return x.map_blocks(functools.partial(_adjust_block_over, **settings), lowest, highest,
                        dtype=x.dtype, meta=meta)


def _adjust_block(block, saturation, value, normalize, layout, maxval):
    return hsvscale.adjust(block, saturation, value, normalize, layout=layout, maxval=maxval)


def _block_range(block, layout, maxval):
    return numpy.array(hsvscale.value_range(block, layout=layout, maxval=maxval), dtype=numpy.int32).reshape(1, 1, 2)


def _adjust_block_over(block, lowest, highest, saturation, value, layout, maxval):
    return hsvscale.adjust(block, saturation, value, (int(lowest), int(highest)), layout=layout, maxval=maxval)
