#!/usr/bin/env python3
"""Draws the demo's service areas from the GeoJSON files it wrote: the roads,
the 5-, 10- and 15-minute areas with a legend, the start marked and named,
the fastest route to the target over them, a scale bar and a title with the
data's attribution. Every text drawn is also listed in <png>.txt.

usage: plot_service_area.py NETWORK_DIR START_NAME LON LAT TARGET_NAME LON LAT
"""
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Patch, Polygon  # noqa: E402
from matplotlib.text import Text  # noqa: E402

COLOURS = {5: "#d7301f", 10: "#fc8d59", 15: "#fdcc8a"}  # darker is nearer


def features(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)["features"]


def lines_of(geometry):
    if geometry["type"] == "LineString":
        return [geometry["coordinates"]]
    if geometry["type"] == "MultiLineString":
        return geometry["coordinates"]
    return []


def polygons_of(geometry):
    if geometry["type"] == "Polygon":
        return [geometry["coordinates"]]
    if geometry["type"] == "MultiPolygon":
        return geometry["coordinates"]
    return []


def main(network, start, slon, slat, target, tlon, tlat):
    slon, slat, tlon, tlat = float(slon), float(slat), float(tlon), float(tlat)
    fig, ax = plt.subplots(figsize=(11, 8.5), dpi=110)
    ax.set_facecolor("#f4f4f0")

    areas = features(os.path.join(network, "service_area.geojson"))
    handles = []
    for f in sorted(areas, key=lambda f: -f["properties"]["Cost_end"]):  # largest below
        minutes = int(round(f["properties"]["Cost_end"]))
        colour = COLOURS.get(minutes, "#cccccc")
        for poly in polygons_of(f["geometry"]):
            outer, holes = poly[0], poly[1:]
            ax.add_patch(Polygon(outer, closed=True, facecolor=colour, edgecolor="none", alpha=0.85, zorder=1))
            for h in holes:  # holes show the ground again
                ax.add_patch(Polygon(h, closed=True, facecolor="#f4f4f0", edgecolor="none", zorder=1))
        handles.append(Patch(facecolor=colour, alpha=0.85, label="within %d min" % minutes))
    handles.reverse()

    xs, ys = [], []
    for f in features(os.path.join(network, "roads.geojson")):
        for line in lines_of(f["geometry"]):
            x, y = zip(*line)
            xs += x
            ys += y
            ax.plot(x, y, color="#505050", linewidth=0.6, zorder=2, solid_capstyle="round")
    handles.append(plt.Line2D([], [], color="#505050", linewidth=0.8, label="roads"))

    for f in features(os.path.join(network, "routes.geojson")):
        if f["properties"].get("Route") != "fastest":
            continue
        for line in lines_of(f["geometry"]):
            x, y = zip(*line)
            ax.plot(x, y, color="#08306b", linewidth=3, zorder=3)
        handles.append(plt.Line2D([], [], color="#08306b", linewidth=3,
                                  label="fastest route to %s (%.1f min)" % (target, f["properties"]["Minutes"])))

    ax.plot([slon], [slat], marker="*", markersize=20, color="black", markeredgecolor="white", zorder=5)
    ax.annotate(start, (slon, slat), xytext=(10, -16), textcoords="offset points", fontsize=11, weight="bold",
                zorder=6, bbox=dict(boxstyle="round,pad=0.2", facecolor="white", alpha=0.85, edgecolor="none"))
    ax.plot([tlon], [tlat], marker="o", markersize=9, color="#08306b", markeredgecolor="white", zorder=5)
    ax.annotate(target, (tlon, tlat), xytext=(10, 6), textcoords="offset points", fontsize=10, zorder=6,
                bbox=dict(boxstyle="round,pad=0.2", facecolor="white", alpha=0.85, edgecolor="none"))

    pad = 0.03 * (max(xs) - min(xs))
    x0, x1, y0, y1 = min(xs) - pad, max(xs) + pad, min(ys) - pad, max(ys) + pad
    ax.set_xlim(x0, x1)
    ax.set_ylim(y0, y1)
    lat = (y0 + y1) / 2
    ax.set_aspect(1 / math.cos(math.radians(lat)))  # a kilometre as long east as north

    # Scale bar: 500 m along the parallel, bottom right.
    km_per_deg = 6378.13 * math.pi / 180 * math.cos(math.radians(lat))
    bar = 0.5 / km_per_deg
    bx, by = x1 - 0.06 * (x1 - x0) - bar, y0 + 0.05 * (y1 - y0)
    ax.plot([bx, bx + bar], [by, by], color="black", linewidth=4, solid_capstyle="butt", zorder=7)
    ax.text(bx + bar / 2, by + 0.012 * (y1 - y0), "500 m", ha="center", va="bottom", fontsize=10, zorder=7)

    ax.legend(handles=handles, loc="upper left", title="Travel time by car", fontsize=9, title_fontsize=10,
              framealpha=0.9)
    ax.set_title("Service areas of %s: 5, 10 and 15 minutes by car, staying on the roads" % start, fontsize=12)
    fig.text(0.5, 0.02, "Roads: OpenStreetMap of Monaco, \u00a9 OpenStreetMap contributors, ODbL 1.0",
             ha="center", fontsize=9, color="#404040")
    ax.set_xlabel("longitude")
    ax.set_ylabel("latitude")
    ax.tick_params(labelsize=8)

    png = os.path.join(network, "service_area.png")
    fig.savefig(png, bbox_inches="tight")
    drawn = [t.get_text() for t in fig.findobj(Text) if t.get_text() and t.get_visible()]
    with open(png + ".txt", "w", encoding="utf-8") as f:
        f.write("\n".join(drawn) + "\n")
    print(png)


if __name__ == "__main__":
    if len(sys.argv) != 8:
        print(__doc__)
        sys.exit(2)
    main(*sys.argv[1:])
