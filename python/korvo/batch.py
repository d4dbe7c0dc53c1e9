"""Cost matrices, routes and isochrones for many items, spread over worker
processes or a Dask cluster.

Every worker loads the network folder once (the library holds one network per
process) and computes contiguous chunks of the items; results come back in the
caller's order and equal a run in one process. Worker processes are started
with "spawn" (a loaded library with threads is not safe to fork). With a
`dask.distributed.Client` the chunks run on that cluster instead; its workers
must be able to read `folder` and import korvo.

A failing item does not stop the others. With errors="raise" (the default) a
`BatchError` is raised after all items ran; it holds the full result and the
errors by item index. With errors="return" the call returns (result, errors).
Failed matrix rows are NaN, failed routes and isochrones None.

Every item starts the library's random sequence (which jitters polygon
sites) from the same state, so an isochrone does not depend on which worker
computed it or what that worker ran before: `Network.isochrone(..., seed=0)`
gives the same shapes in one process.

`options` are the Network's (coord, unit, crs) plus `cost` ("distance" or
"time"); `setup` is a picklable callable run on each worker's Network once
after loading (attributes, speeds, closures).
"""
import multiprocessing
import os
from concurrent.futures import ProcessPoolExecutor
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from ._lib import KorvoError
from .network import Network

__all__ = ["matrix", "routes", "isochrones", "BatchError"]


class BatchError(KorvoError):
    """Some items failed: `errors` maps item index to its KorvoError, `result`
    is the complete result with NaN rows or None entries for them."""

    def __init__(self, errors, result):
        first = min(errors)
        e = errors[first]
        super().__init__(e.code, e.message, "%d of the items failed, the first is item %d" % (len(errors), first))
        self.errors = errors
        self.result = result

    def __reduce__(self):
        return (BatchError, (self.errors, self.result))


# ---- the worker side ----

_net = None  # (key, Network) of this worker process
_SEED = 0  # the random state every item starts from


def _network(folder, options, setup):
    global _net
    key = (folder, tuple(sorted((k, repr(v)) for k, v in options.items())), repr(setup))
    if _net is None or _net[0] != key or _net[1].closed:
        opts = dict(options)
        cost = opts.pop("cost", None)
        net = Network(folder, **opts)
        if cost:
            net.set_cost(cost)
        if setup is not None:
            setup(net)
        _net = (key, net)
    return _net[1]


def _init(folder, options, setup):
    _network(folder, options, setup)


def _run(folder, options, setup, kind, start, items, extra):
    """One chunk: (start, results, {index: (code, message, what)})."""
    net = _network(folder, options, setup)
    out, errors = [], {}
    if kind == "matrix":
        listed = net._list_targets(extra["targets"])
    kv = net._kv()
    for k, item in enumerate(items):
        kv.SetRandomSeed(_SEED)
        try:
            if kind == "matrix":
                out.append(net._matrix_row(item, extra["targets"], listed))
            elif kind == "routes":
                out.append(net.route(item[0], item[1]))
            else:
                out.append(net.isochrone(item, extra["steps"], bands=extra["bands"], margin=extra["margin"]))
        except KorvoError as e:
            errors[start + k] = (e.code, e.message, e.what)
            out.append(None)
    return start, out, errors


# ---- the caller's side ----

def _chunks(n, workers):
    # A few chunks per worker even out uneven items without much overhead.
    count = max(1, min(n, workers * 4))
    size = -(-n // count) if n else 1
    return [(i, min(n, i + size)) for i in range(0, n, size)]


def _dispatch(folder, kind, items, extra, workers, client, options, setup, progress):
    folder = os.path.abspath(folder)
    items = list(items)
    n = len(items)
    results: List[Any] = [None] * n
    errors: Dict[int, KorvoError] = {}
    relay = _Progress(progress, n)

    def take(start, out, errs):
        results[start:start + len(out)] = out
        for i, (code, msg, what) in errs.items():
            errors[i] = KorvoError(code, msg, what)
        relay.add(len(out))

    if n == 0:
        return results, errors
    if client is not None:
        workers = max(1, len(client.scheduler_info().get("workers", {})) or 1)
        futures = [client.submit(_run, folder, options, setup, kind, a, items[a:b], extra, pure=False)
                   for a, b in _chunks(n, workers)]
        from distributed import as_completed
        for f in as_completed(futures):
            take(*f.result())
    elif workers == 0:
        take(*_run(folder, options, setup, kind, 0, items, extra))
    else:
        workers = workers or os.cpu_count() or 1
        ctx = multiprocessing.get_context("spawn")
        with ProcessPoolExecutor(max_workers=workers, mp_context=ctx, initializer=_init,
                                 initargs=(folder, options, setup)) as pool:
            futures = [pool.submit(_run, folder, options, setup, kind, a, items[a:b], extra)
                       for a, b in _chunks(n, workers)]
            from concurrent.futures import as_completed
            for f in as_completed(futures):
                take(*f.result())
    relay.close()
    return results, errors


class _Progress:
    """Items done, to a callable (done, total) or a tqdm bar (True: one made here)."""

    def __init__(self, progress, total):
        self.total, self.done = total, 0
        self.bar, self.own, self.call = None, False, None
        if progress is True:
            from tqdm import tqdm
            self.bar, self.own = tqdm(total=total), True
        elif hasattr(progress, "update"):
            self.bar = progress
        elif callable(progress):
            self.call = progress

    def add(self, k):
        self.done += k
        if self.bar is not None:
            self.bar.update(k)
        elif self.call is not None:
            self.call(self.done, self.total)

    def close(self):
        if self.own:
            self.bar.close()


def _finish(result, errors, mode):
    if mode == "return":
        return result, errors
    if mode != "raise":
        raise ValueError('errors must be "raise" or "return"')
    if errors:
        raise BatchError(errors, result)
    return result


def matrix(folder: str, sources: Sequence[int], targets: Sequence[int], *, workers: Optional[int] = None,
           client=None, errors: str = "raise", setup: Optional[Callable] = None, progress=None,
           **options) -> np.ndarray:
    """Costs from every source node to every target node: a float array, one
    row per source, inf where a target is unreached. workers=None uses every
    core, 0 computes in this process (replacing its open network)."""
    targets = [int(t) for t in targets]
    rows, errs = _dispatch(folder, "matrix", [int(s) for s in sources], {"targets": targets},
                           workers, client, options, setup, progress)
    out = np.full((len(rows), len(targets)), np.nan)
    for i, r in enumerate(rows):
        if r is not None:
            out[i] = r
    return _finish(out, errs, errors)


def routes(folder: str, pairs: Sequence[Tuple[Any, Any]], *, workers: Optional[int] = None, client=None,
           errors: str = "raise", setup: Optional[Callable] = None, progress=None, **options):
    """A Route per (from, to) pair of node numbers or (x, y) points."""
    items = [(_place(a), _place(b)) for a, b in pairs]
    res, errs = _dispatch(folder, "routes", items, {}, workers, client, options, setup, progress)
    return _finish(res, errs, errors)


def isochrones(folder: str, centres: Sequence[Any], steps: Sequence[float], *, bands: bool = False,
               margin: float = 0.0, workers: Optional[int] = None, client=None, errors: str = "raise",
               setup: Optional[Callable] = None, progress=None, **options):
    """An Isochrone per centre (node number or (x, y) point) for the cost steps."""
    extra = {"steps": [float(s) for s in steps], "bands": bool(bands), "margin": float(margin)}
    res, errs = _dispatch(folder, "isochrones", [_place(c) for c in centres], extra, workers, client,
                          options, setup, progress)
    return _finish(res, errs, errors)


def _place(p):
    if isinstance(p, (tuple, list, np.ndarray)):
        return (float(p[0]), float(p[1]))
    return int(p)
