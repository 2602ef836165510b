"""hsvscale.dask.adjust on a dask.distributed LocalCluster: equal to
hsvscale.adjust on the whole array, chunked any way (empty and unknown
chunks too), normalize=True included (one range for all chunks, so no seams,
in memory that does not grow with the image); a bad sample named by its place
in the whole array; bad arguments refused before anything runs."""
import tracemalloc

import pytest

from conftest import np, per_pixel

hsvscale = pytest.importorskip("hsvscale")
da = pytest.importorskip("dask.array", reason="dask is not installed (Debian: python3-dask)")
distributed = pytest.importorskip("distributed", reason="dask.distributed is not installed (Debian: python3-distributed)")
import hsvscale.dask  # noqa: E402  (needs dask)

# Debian's distributed starts tornado's loop the older way.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client():
    # Threads in this process: workers start fast and import the module built here.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


def banded(h, w, channels, dtype, maxval, seed=31):
    """Chunks of very different ranges: dark at the top, bright at the bottom, noise in between."""
    rng = np.random.default_rng(seed)
    scale = np.linspace(0.1, 0.9, h)[:, None, None]
    a = rng.integers(0, maxval + 1, size=(h, w, channels)) * scale + maxval * 0.05
    a = np.clip(a, 0, maxval).astype(dtype)
    return a[..., 0] if channels == 1 else a


CASES = [
    # (shape's channels, dtype, maxval, layout, chunks, settings[, hue])
    (3, np.uint8, 255, None, (16, 20, 1), (30, -10, False)),
    (3, np.uint8, 255, "RGB", (16, 20, 3), (30, -10, True, -45)),
    (4, np.uint16, 65535, "BGRA", (30, 17, 4), (0, 0, False, 200)),
    (3, np.uint8, 255, "BGR", (25, 9, 3), (-40, 20, True)),
    (4, np.uint16, 4095, "ARGB", (13, 40, 2), (15, 5, True)),
    (1, np.uint16, 65535, None, (10, 10), (0, 30, True)),
    (2, np.uint8, 255, "LA", (64, 7, 2), (50, 0, (200, 700))),
]


@pytest.mark.parametrize("channels, dtype, maxval, layout, chunks, settings", CASES)
def test_chunks_give_the_whole_array_s_result(client, channels, dtype, maxval, layout, chunks, settings):
    a = banded(64, 50, channels, dtype, maxval)
    x = da.from_array(a, chunks=chunks)
    settings, hue = settings[:3], dict(hue=settings[3]) if len(settings) > 3 else {}
    y = hsvscale.dask.adjust(x, *settings, layout=layout, maxval=maxval, **hue)
    assert y.dtype == a.dtype and y.shape == a.shape
    assert y.chunks[:2] == x.chunks[:2] and (a.ndim == 2 or y.chunks[2] == (a.shape[2],))
    got = client.compute(y).result()
    assert isinstance(got, np.ndarray)
    assert np.array_equal(got, hsvscale.adjust(a, *settings, layout=layout, maxval=maxval, **hue))


def test_normalize_is_one_range_for_every_chunk(client):
    a = banded(60, 40, 3, np.uint8, 255)
    x = da.from_array(a, chunks=(20, 20, 3))
    got = client.compute(hsvscale.dask.adjust(x, normalize=True)).result()
    assert np.array_equal(got, hsvscale.adjust(a, normalize=True))
    # Stretching each chunk over its own range would differ: the case shows seams.
    per_chunk = x.map_blocks(lambda b: hsvscale.adjust(b, normalize=True), dtype=a.dtype).compute()
    assert not np.array_equal(per_chunk, got)


def test_fine_normalize_is_the_fine_per_pixel_function_over_the_whole_array_s_range(client):
    # In millionths the chunks' ranges meet as the whole array's, empty chunks among them.
    a = banded(60, 40, 3, np.uint16, 65535)
    x = da.from_array(a, chunks=(20, 20, 3))
    got = client.compute(hsvscale.dask.adjust(x, 20, normalize=True, fine=True)).result()
    assert np.array_equal(got, per_pixel(a, "RGB", 65535, 20, normalize=True, fine=True))
    x, selected = with_empty_chunks(a, False)
    got = client.compute(hsvscale.dask.adjust(x, normalize=True, fine=True)).result()
    assert np.array_equal(got, per_pixel(selected, "RGB", 65535, normalize=True, fine=True))


@pytest.mark.parametrize("call, exception, words", [
    (lambda x: hsvscale.dask.adjust(x.astype(np.float32)), TypeError, "float32"),
    (lambda x: hsvscale.dask.adjust(x, layout="BGRA"), ValueError,
     "hsvscale.dask.adjust: layout BGRA has 4 channels, but x's shape (8, 6, 3) has 3"),
    (lambda x: hsvscale.dask.adjust(x[..., 0], layout="RGB"), ValueError,
     "hsvscale.dask.adjust: layout RGB has 3 channels, but x's shape (8, 6) has 1"),
    (lambda x: hsvscale.dask.adjust(x, maxval=300), ValueError, "hsvscale.dask.adjust: maxval 300"),
    (lambda x: hsvscale.dask.adjust(x, normalize=(9, 1)), ValueError, "(9, 1)"),
    (lambda x: hsvscale.dask.adjust(x[None]), ValueError, "(1, 8, 6, 3)"),
    (lambda x: hsvscale.dask.adjust(x, True), TypeError, "hsvscale.dask.adjust: saturation must be an integer, "
                                                        "not bool True"),
    (lambda x: hsvscale.dask.adjust(x, hue=1.5), TypeError, "hue must be an integer, not float 1.5"),
    (lambda x: hsvscale.dask.adjust(x.astype(np.float32)), TypeError, "hsvscale.dask.adjust: x has dtype float32"),
    (lambda x: hsvscale.dask.adjust(da.ma.masked_equal(x, 0)), TypeError, "masked"),
    (lambda x: hsvscale.dask.adjust(x, sat=3), TypeError, "adjust() got an unexpected keyword argument 'sat'"),
    (lambda x: hsvscale.dask.adjust(x, fine=1), TypeError, "hsvscale.dask.adjust: fine must be True or False"),
])
def test_bad_arguments_are_refused_at_once(call, exception, words):
    x = da.zeros((8, 6, 3), dtype=np.uint8, chunks=4)
    with pytest.raises(exception) as caught:
        call(x)
    assert words in str(caught.value)


@pytest.mark.parametrize("normalize", [False, True])
def test_an_array_without_pixels_gives_one_without_pixels(client, normalize):
    x = da.from_array(banded(20, 6, 3, np.uint8, 255), chunks=5)
    for empty in (x[:0], x[:, :0], x[3:3, 2:2]):
        got = client.compute(hsvscale.dask.adjust(empty, 10, normalize=normalize)).result()
        assert got.shape == empty.shape and got.dtype == np.uint8


def test_hsvscale_adjust_itself_runs_on_process_workers():
    # Each worker a process of its own: the function and its arguments are
    # pickled to reach it.
    a = banded(40, 30, 3, np.uint8, 255)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  memory_limit="512MiB") as cluster, distributed.Client(cluster) as c:
        x = da.from_array(a, chunks=(20, 15, 3))
        got = c.compute(x.map_blocks(hsvscale.adjust, saturation=10, hue=30)).result()
        assert np.array_equal(got, hsvscale.adjust(a, 10, hue=30))
        assert np.array_equal(c.submit(hsvscale.adjust, a, 25).result(), hsvscale.adjust(a, 25))
        got = c.compute(hsvscale.dask.adjust(x, 20, normalize=True)).result()
        assert np.array_equal(got, hsvscale.adjust(a, 20, normalize=True))


def test_a_numpy_array_is_taken_too(client):
    a = banded(9, 7, 3, np.uint8, 255)
    assert np.array_equal(client.compute(hsvscale.dask.adjust(a, 20, normalize=True)).result(),
                          hsvscale.adjust(a, 20, normalize=True))


def with_empty_chunks(a, unknown):
    """a's rows in chunks some of which are empty: known sizes (10, 0, ...), or a
    selection by a dask mask, whose chunks' sizes are unknown."""
    if not unknown:
        rows = (10, 0, 30, 0, a.shape[0] - 40)
        return da.from_array(a, chunks=(rows,) + a.shape[1:]), a
    keep = (np.arange(a.shape[0]) % 20) < 7                      # rows 7..19 of every 20 go
    x = da.from_array(a, chunks=(5,) + a.shape[1:])[da.from_array(keep, chunks=5)]
    return x, a[keep]


@pytest.mark.parametrize("unknown", [False, True], ids=["known sizes", "unknown sizes"])
@pytest.mark.parametrize("settings", [(30, -10, False), (-20, 10, True), (0, 0, (100, 600))])
def test_empty_chunks_are_taken(client, unknown, settings):
    a = banded(60, 23, 3, np.uint16, 4095)
    x, selected = with_empty_chunks(a, unknown)
    assert 0 in x.chunks[0] or np.isnan(x.chunks[0][0])
    got = client.compute(hsvscale.dask.adjust(x, *settings, maxval=4095)).result()
    assert np.array_equal(got, hsvscale.adjust(selected, *settings, maxval=4095))


def test_a_selection_of_no_rows_gives_no_rows(client):
    a = banded(20, 6, 3, np.uint8, 255)
    x = da.from_array(a, chunks=5)[da.from_array(np.zeros(20, bool), chunks=5)]
    for normalize in (False, True):
        got = client.compute(hsvscale.dask.adjust(x, 10, normalize=normalize)).result()
        assert got.shape == (0, 6, 3)


@pytest.mark.parametrize("normalize", [False, True])
def test_a_bad_sample_is_named_by_its_place_in_the_whole_array(client, normalize):
    a = np.full((100, 65, 3), 4000, np.uint16)
    a[80, 60, 1] = 4096
    x = da.from_array(a, chunks=(20, 30, 3))
    with pytest.raises(hsvscale.SampleError) as caught:
        client.compute(hsvscale.dask.adjust(x, normalize=normalize, maxval=4095)).result()
    assert "sample 4096 at row 80, column 60, channel 1 is above maxval 4095" in str(caught.value)
    assert (caught.value.row, caught.value.column, caught.value.channel) == (80, 60, 1)
    # Rows in chunks of unknown sizes: the place in its chunk, saying so.
    y = x[da.from_array(np.ones(100, bool), chunks=20)]
    with pytest.raises(hsvscale.SampleError, match=r"row 0 of chunk \(4, 2\), column 60, channel 1 .*unknown"):
        client.compute(hsvscale.dask.adjust(y, normalize=normalize, maxval=4095)).result()


# An image of 32 chunks, each made when it is needed (as a decoder or a Zarr
# read makes them), and never all at once.
MEMORY_ROWS, MEMORY_WIDTH, MEMORY_CHUNK_ROWS = 4096, 2048, 128


def dark_chunk(block_info=None):
    (top, bottom), (left, right), _ = block_info[None]["array-location"]
    rng = np.random.default_rng(top)
    return rng.integers(40, 200, (bottom - top, right - left, 3), dtype=np.uint8)


def test_normalize_holds_the_chunks_in_flight_not_the_image(client):
    shape = (MEMORY_ROWS, MEMORY_WIDTH, 3)
    rows = (MEMORY_CHUNK_ROWS,) * (MEMORY_ROWS // MEMORY_CHUNK_ROWS)
    x = da.map_blocks(dark_chunk, chunks=(rows, (MEMORY_WIDTH,), (3,)), dtype=np.uint8)
    image_bytes = int(np.prod(shape))
    expected = hsvscale.adjust(x.compute(), 25, normalize=True)
    expected_sum = int(expected.sum(dtype=np.uint64))
    del expected
    # Each adjusted chunk is summed where it is made, so that only the
    # adjustment's own memory is measured.
    total = hsvscale.dask.adjust(x, 25, normalize=True).sum(dtype=np.uint64)
    tracemalloc.start()
    try:
        got = int(client.compute(total).result())
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert got == expected_sum
    # Holding every chunk until the range is known takes the whole image; a
    # few chunks in flight on two workers take far less than half of it.
    assert peak < image_bytes / 2, f"peak {peak / 2**20:.1f} MiB for an image of {image_bytes / 2**20:.1f} MiB"
