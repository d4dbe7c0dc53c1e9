"""Batch runs over worker processes and a Dask cluster equal one process."""
import random

import numpy as np
import pytest

import korvo
import korvo.batch as kb
from conftest import OPTIONS

random.seed(36)
SOURCES = random.sample(range(1, 948), 40)
TARGETS = random.sample(range(1, 948), 25)
PAIRS = [(SOURCES[i], TARGETS[i]) for i in range(12)] + [(17, (7.42818, 43.73940))]
CENTRES = [17, 250, (7.41977, 43.73906)]
STEPS = [0.4, 0.8]


@pytest.fixture(scope="module")
def reference(monaco_folder):
    """Everything computed in this process through Network."""
    with korvo.Network(monaco_folder, **OPTIONS) as net:
        m = net.matrix(SOURCES, TARGETS)
        routes = []
        for a, b in PAIRS:
            try:
                routes.append(net.route(a, b))
            except korvo.KorvoError as e:
                routes.append(e.code)
        isos = [net.isochrone(c, STEPS, seed=0) for c in CENTRES]
    return m, routes, isos


def same_isochrones(got, want):
    """Every item starts from the same random state: coordinates bit for bit."""
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert (g.centre, g.steps, g.crs, g.features) == (w.centre, w.steps, w.crs, w.features)


def same_routes(got, want, errors):
    for i, (g, w) in enumerate(zip(got, want)):
        if isinstance(w, int):
            assert g is None and errors[i].code == w
        else:
            assert g == w


@pytest.mark.parametrize("workers", [1, 2, 4])
def test_processes_equal_one_process(monaco_folder, reference, workers):
    m, routes, isos = reference
    got = kb.matrix(monaco_folder, SOURCES, TARGETS, workers=workers, **OPTIONS)
    assert np.array_equal(got, m)  # bit for bit, unreached as inf, in the caller's order
    assert np.isinf(m).any()
    r, errors = kb.routes(monaco_folder, PAIRS, workers=workers, errors="return", **OPTIONS)
    same_routes(r, routes, errors)
    same_isochrones(kb.isochrones(monaco_folder, CENTRES, STEPS, workers=workers, **OPTIONS), isos)


def test_failing_items_keep_the_rest(monaco_folder, reference):
    m = reference[0]
    sources = [SOURCES[0], 10 ** 6, SOURCES[1], 0]
    got, errors = kb.matrix(monaco_folder, sources, TARGETS, workers=2, errors="return", **OPTIONS)
    assert sorted(errors) == [1, 3] and all(e.code == -30 for e in errors.values())
    assert np.isnan(got[[1, 3]]).all() and np.array_equal(got[[0, 2]], m[:2])
    with pytest.raises(kb.BatchError) as e:
        kb.isochrones(monaco_folder, [17, -1], STEPS, workers=2, **OPTIONS)
    assert list(e.value.errors) == [1] and e.value.code == -30
    same_isochrones(e.value.result[:1], reference[2][:1])
    assert e.value.result[1] is None
    assert kb.matrix(monaco_folder, [], TARGETS, workers=2, **OPTIONS).shape == (0, len(TARGETS))


def test_in_process_run_and_progress(monaco_folder, reference):
    seen = []
    got = kb.matrix(monaco_folder, SOURCES, TARGETS, workers=0, progress=lambda d, t: seen.append((d, t)), **OPTIONS)
    assert np.array_equal(got, reference[0]) and seen[-1] == (len(SOURCES), len(SOURCES))


def _double(net):
    korvo.library().SetCostDist(2.0)


def test_setup_runs_on_every_worker(monaco_folder):
    with korvo.Network(monaco_folder, **OPTIONS) as net:
        _double(net)
        try:
            want = net.matrix(SOURCES[:8], TARGETS)
        finally:  # the cost model belongs to the process, not to the Network
            korvo.library().SetCostDist(1.0)
    got = kb.matrix(monaco_folder, SOURCES[:8], TARGETS, workers=2, setup=_double, **OPTIONS)
    assert np.array_equal(got, want)
    dist = kb.matrix(monaco_folder, SOURCES[:8], TARGETS, workers=2, **OPTIONS)
    assert np.allclose(got, 2 * dist, rtol=1e-6)


def test_dask_cluster_equals_one_process(monaco_folder, reference):
    distributed = pytest.importorskip("distributed")
    m, routes, isos = reference
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        assert np.array_equal(kb.matrix(monaco_folder, SOURCES, TARGETS, client=client, **OPTIONS), m)
        r, errors = kb.routes(monaco_folder, PAIRS, client=client, errors="return", **OPTIONS)
        same_routes(r, routes, errors)
        same_isochrones(kb.isochrones(monaco_folder, CENTRES, STEPS, client=client, **OPTIONS), isos)
        got, errors = kb.matrix(monaco_folder, [SOURCES[0], 0], TARGETS, client=client, errors="return", **OPTIONS)
        assert list(errors) == [1] and np.array_equal(got[0], m[0])


def test_seed_makes_an_isochrone_independent_of_what_ran_before(monaco_folder, reference):
    """Without a seed the jitter follows the process's random sequence; with
    one, an isochrone repeats exactly whatever ran in between."""
    with korvo.Network(monaco_folder, **OPTIONS) as net:
        a = net.isochrone(CENTRES[0], STEPS)
        b = net.isochrone(CENTRES[0], STEPS)
        assert a.features != b.features
        net.isochrone(CENTRES[1], STEPS)
        assert net.isochrone(CENTRES[0], STEPS, seed=0).features == reference[2][0].features
        assert net.isochrone(CENTRES[0], STEPS, seed=5).features != reference[2][0].features
