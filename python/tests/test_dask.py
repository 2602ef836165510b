"""hsvscale.dask.adjust on a dask.distributed LocalCluster: equal to
hsvscale.adjust on the whole array, chunked any way, normalize=True
included (one range for all chunks, so no seams); bad arguments refused
before anything runs."""
import pytest

from conftest import np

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
    # (shape's channels, dtype, maxval, layout, chunks, settings)
    (3, np.uint8, 255, None, (16, 20, 1), (30, -10, False)),
    (3, np.uint8, 255, "BGR", (25, 9, 3), (-40, 20, True)),
    (4, np.uint16, 4095, "ARGB", (13, 40, 2), (15, 5, True)),
    (1, np.uint16, 65535, None, (10, 10), (0, 30, True)),
    (2, np.uint8, 255, "LA", (64, 7, 2), (50, 0, (200, 700))),
]


@pytest.mark.parametrize("channels, dtype, maxval, layout, chunks, settings", CASES)
def test_chunks_give_the_whole_array_s_result(client, channels, dtype, maxval, layout, chunks, settings):
    a = banded(64, 50, channels, dtype, maxval)
    x = da.from_array(a, chunks=chunks)
    y = hsvscale.dask.adjust(x, *settings, layout=layout, maxval=maxval)
    assert y.dtype == a.dtype and y.shape == a.shape
    assert y.chunks[:2] == x.chunks[:2] and (a.ndim == 2 or y.chunks[2] == (a.shape[2],))
    got = client.compute(y).result()
    assert isinstance(got, np.ndarray)
    assert np.array_equal(got, hsvscale.adjust(a, *settings, layout=layout, maxval=maxval))


def test_normalize_is_one_range_for_every_chunk(client):
    a = banded(60, 40, 3, np.uint8, 255)
    x = da.from_array(a, chunks=(20, 20, 3))
    got = client.compute(hsvscale.dask.adjust(x, normalize=True)).result()
    assert np.array_equal(got, hsvscale.adjust(a, normalize=True))
    # Stretching each chunk over its own range would differ: the case shows seams.
    per_chunk = x.map_blocks(lambda b: hsvscale.adjust(b, normalize=True), dtype=a.dtype).compute()
    assert not np.array_equal(per_chunk, got)


@pytest.mark.parametrize("call, exception, words", [
    (lambda x: hsvscale.dask.adjust(x.astype(np.float32)), TypeError, "float32"),
    (lambda x: hsvscale.dask.adjust(x, layout="RGBA"), ValueError, "RGBA"),
    (lambda x: hsvscale.dask.adjust(x, maxval=300), ValueError, "maxval 300"),
    (lambda x: hsvscale.dask.adjust(x, normalize=(9, 1)), ValueError, "(9, 1)"),
    (lambda x: hsvscale.dask.adjust(x[None]), ValueError, "(1, 8, 6, 3)"),
    (lambda x: hsvscale.dask.adjust(x[:0]), ValueError, "no pixels"),
])
def test_bad_arguments_are_refused_at_once(call, exception, words):
    x = da.zeros((8, 6, 3), dtype=np.uint8, chunks=4)
    with pytest.raises(exception, match=words.replace("(", r"\(").replace(")", r"\)")):
        call(x)


def test_a_numpy_array_is_taken_too(client):
    a = banded(9, 7, 3, np.uint8, 255)
    assert np.array_equal(client.compute(hsvscale.dask.adjust(a, 20, normalize=True)).result(),
                          hsvscale.adjust(a, 20, normalize=True))
