"""The Monaco roads as a network folder, built once per session through the package."""
import os

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MONACO = os.path.join(ROOT, "data", "roads-monaco", "shp", "monaco_links.shp")
OPTIONS = {"coord": "latlong", "unit": "km"}


@pytest.fixture(scope="session")
def monaco_folder(tmp_path_factory):
    import korvo
    folder = str(tmp_path_factory.mktemp("monaco"))
    korvo.Network.create(MONACO, folder, **OPTIONS).close()
    return folder


@pytest.fixture
def net(monaco_folder):
    import korvo
    with korvo.Network(monaco_folder, **OPTIONS) as n:
        yield n


@pytest.fixture(scope="session")
def graph(monaco_folder):
    """The network as a networkx graph read through the raw exports (the oracle)."""
    import networkx as nx
    import korvo
    with korvo.Network(monaco_folder, **OPTIONS):
        kv = korvo.library()
        g = nx.Graph()
        g.add_nodes_from(range(1, kv.NodeMax() + 1))
        for link in range(1, kv.LinkMax() + 1):
            a, b, d = kv.Link2FromNode(link), kv.Link2ToNode(link), kv.GetLinkDist(link)
            if a != b and (not g.has_edge(a, b) or g[a][b]["d"] > d):
                g.add_edge(a, b, d=d)
    return g
