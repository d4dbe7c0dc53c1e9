"""The provider's algorithms."""


def all_algorithms():
    from .build import BuildNetwork
    from .checks import Checks
    from .matrix import Matrix
    from .route import Route
    from .service import IsoLinks, ServiceAreas
    from .tours import Tsp, Vrp
    return [BuildNetwork(), Route(), ServiceAreas(), IsoLinks(), Tsp(), Vrp(), Checks(), Matrix()]
