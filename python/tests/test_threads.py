"""Python threads over bands of one image: the same bytes as one call, in
place or into one out array, whatever order the bands finish in."""
import threading

import pytest

from conftest import np

hsvscale = pytest.importorskip("hsvscale")


def photo_like(h, w, dtype=np.uint8, maxval=255, seed=21):
    """Smooth colour gradients with noise: many colours, as a photograph has."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    base = np.stack([x / w, y / h, (x + y) / (w + h)], axis=2) * maxval
    noisy = base + rng.normal(0, maxval / 20, size=base.shape)
    return np.clip(noisy, 0, maxval).astype(dtype)


def in_threads(jobs):
    start = threading.Barrier(len(jobs))
    errors = []

    def run(job):
        try:
            start.wait()
            job()
        except Exception as e:  # reported below, not lost in the thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


@pytest.mark.parametrize("dtype, maxval", [(np.uint8, 255), (np.uint16, 4095)])
def test_two_threads_over_two_halves_give_one_call_s_bytes(dtype, maxval):
    a = photo_like(600, 500, dtype, maxval)
    whole = hsvscale.adjust(a, 35, -15, (120, 880), maxval=maxval)
    for _ in range(5):
        out = np.zeros_like(a)
        halves = [slice(0, 300), slice(300, 600)]
        in_threads([lambda s=s: hsvscale.adjust(a[s], 35, -15, (120, 880), maxval=maxval, out=out[s])
                    for s in halves])
        assert out.tobytes() == whole.tobytes()
        # In place, each thread on its own half of one array.
        b = a.copy()
        in_threads([lambda s=s: hsvscale.adjust(b[s], 35, -15, (120, 880), maxval=maxval, out=b[s])
                    for s in halves])
        assert b.tobytes() == whole.tobytes()


def test_many_threads_over_bands_and_their_own_arrays():
    a = photo_like(257, 301)
    whole = hsvscale.adjust(a, -40, 25, layout="BGR")
    out = np.zeros_like(a)
    bands = [slice(i, min(i + 37, 257)) for i in range(0, 257, 37)]
    results = {}
    jobs = [lambda s=s: hsvscale.adjust(a[s], -40, 25, layout="BGR", out=out[s]) for s in bands]
    jobs += [lambda i=i: results.__setitem__(i, hsvscale.adjust(a, -40, 25, layout="BGR")) for i in range(3)]
    in_threads(jobs)
    assert out.tobytes() == whole.tobytes()
    assert all(r.tobytes() == whole.tobytes() for r in results.values()) and len(results) == 3
