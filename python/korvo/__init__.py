"""korvo: road networks, routes, cost matrices and isochrones.

    import korvo
    with korvo.Network("roads/network", coord="latlong") as net:
        r = net.route((7.4198, 43.7391), (7.4282, 43.7394))
        print(r.cost, r.distance, r.geometry)

The library holds one network per process (see `Network`); `korvo.batch`
spreads cost matrices, routes and isochrones over worker processes or a Dask
cluster, each worker loading the network once.
"""
from ._lib import KorvoError, library, library_path
from .network import COORD, Isochrone, Network, Route, Tour, VehicleRoutes

__version__ = "0.1.0"
__all__ = ["KorvoError", "Network", "Route", "Isochrone", "Tour", "VehicleRoutes", "COORD",
           "library", "library_path", "batch"]


def __getattr__(name):
    # korvo.batch without importing multiprocessing machinery up front.
    if name == "batch":
        from . import batch
        return batch
    raise AttributeError(name)
