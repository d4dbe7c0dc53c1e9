"""korvo:tsp and korvo:vrp."""
from qgis.core import (QgsFeature, QgsFeatureSink, QgsField, QgsFields, QgsProcessing, QgsProcessingException,
                       QgsProcessingOutputNumber, QgsProcessingParameterBoolean, QgsProcessingParameterFeatureSink,
                       QgsProcessingParameterFeatureSource, QgsProcessingParameterField,
                       QgsProcessingParameterNumber, QgsWkbTypes)
from qgis.PyQt.QtCore import QVariant

from ..common import KorvoAlgorithm, network, relay
from .route import cost_parameter, line_geometry, network_parameter, point_geometry


def _fields(source_fields, extra):
    fields = QgsFields(source_fields)
    for name, kind in extra:
        if fields.indexOf(name) >= 0:
            raise QgsProcessingException("The input layer already has a field %r" % name)
        fields.append(QgsField(name, kind))
    return fields


def _path(net, nodes):
    """The routes through the nodes in turn: coordinates and summed cost."""
    coords, cost = [], 0.0
    for a, b in zip(nodes, nodes[1:]):
        r = net.route(a, b)
        coords.extend(r.coords[1:] if coords else r.coords)
        cost += r.cost
    return coords, cost


class Tsp(KorvoAlgorithm):
    _id = "tsp"
    _name = "Travelling salesman tour"
    _group = "Tours"
    _help = ("Orders the points of a layer into a tour of small total cost through the network, starting at "
             "the first point: closed (back to the start) or open (ending where best). Each point is taken to "
             "its nearest node. Stops: the points with their visiting order (tour_order from 1). Tour: the "
             "path through the network with its cost summed route by route (the solver's cost, the COST "
             "output, counts one-way differences its own way).")

    def initAlgorithm(self, config=None):  # noqa: N802
        network_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSource("INPUT", "Stops", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterBoolean("CLOSED", "Return to the first stop", defaultValue=True))
        cost_parameter(self)
        self.addParameter(QgsProcessingParameterNumber("TIME_LIMIT", "Time limit (s, 0 = none)", minValue=0,
                                                       defaultValue=0))
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Stops in tour order",
                                                            QgsProcessing.TypeVectorPoint))
        self.addParameter(QgsProcessingParameterFeatureSink("TOUR", "Tour", QgsProcessing.TypeVectorLine,
                                                            optional=True))
        self.addOutput(QgsProcessingOutputNumber("COST", "Tour cost"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        source = self.parameterAsSource(parameters, "INPUT", context)
        closed = self.parameterAsBool(parameters, "CLOSED", context)
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback,
                     self.parameterAsEnum(parameters, "COST", context)) as run:
            pts = run.points(source, context, feedback)
            if len(pts) < 2:
                raise QgsProcessingException("A tour needs two stops or more")
            tour = run.net.tour([xy for _, xy in pts], closed=closed,
                                time_limit=self.parameterAsInt(parameters, "TIME_LIMIT", context),
                                progress=relay(feedback))
            fields = _fields(source.fields(), [("tour_order", QVariant.Int), ("node", QVariant.Int)])
            (sink, dest) = self.parameterAsSink(parameters, "OUTPUT", context, fields, QgsWkbTypes.Point, run.crs)
            for k, i in enumerate(tour.order, 1):
                f, xy = pts[i]
                out = QgsFeature(fields)
                out.setAttributes(f.attributes() + [k, tour.nodes[k - 1]])
                out.setGeometry(point_geometry(xy))
                sink.addFeature(out, QgsFeatureSink.FastInsert)
            results = {"OUTPUT": dest, "COST": tour.cost}
            if parameters.get("TOUR"):
                tf = QgsFields()
                tf.append(QgsField("cost", QVariant.Double))
                (tsink, tdest) = self.parameterAsSink(parameters, "TOUR", context, tf, QgsWkbTypes.LineString, run.crs)
                nodes = tour.nodes + (tour.nodes[:1] if closed else [])
                coords, cost = _path(run.net, nodes)
                f = QgsFeature(tf)
                f.setGeometry(line_geometry(coords))
                f.setAttributes([cost])
                tsink.addFeature(f, QgsFeatureSink.FastInsert)
                results["TOUR"] = tdest
        return results


class Vrp(KorvoAlgorithm):
    _id = "vrp"
    _name = "Vehicle routes"
    _group = "Tours"
    _help = ("Splits customers with demands into vehicle routes from a depot so that no route carries more "
             "than the capacity (and, when given, costs more than the route cost limit), with network costs "
             "between all points. Customers: each with its route (from 1) and its place on it. Routes: one "
             "line per route through the network with its cost and load.")

    def initAlgorithm(self, config=None):  # noqa: N802
        network_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSource("DEPOT", "Depot (first point)",
                                                              [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterFeatureSource("CUSTOMERS", "Customers", [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterField("DEMAND_FIELD", "Demand field", parentLayerParameterName="CUSTOMERS",
                                                      type=QgsProcessingParameterField.Numeric, optional=True))
        self.addParameter(QgsProcessingParameterNumber("CAPACITY", "Vehicle capacity",
                                                       type=QgsProcessingParameterNumber.Double, minValue=0,
                                                       defaultValue=10))
        self.addParameter(QgsProcessingParameterNumber("MAX_COST", "Route cost limit (0 = none)",
                                                       type=QgsProcessingParameterNumber.Double, minValue=0,
                                                       defaultValue=0))
        cost_parameter(self)
        self.addParameter(QgsProcessingParameterFeatureSink("OUTPUT", "Customers by route", QgsProcessing.TypeVectorPoint))
        self.addParameter(QgsProcessingParameterFeatureSink("ROUTES", "Routes", QgsProcessing.TypeVectorLine,
                                                            optional=True))
        self.addOutput(QgsProcessingOutputNumber("COST", "Total cost"))
        self.addOutput(QgsProcessingOutputNumber("VEHICLES", "Routes"))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        depot_src = self.parameterAsSource(parameters, "DEPOT", context)
        cust_src = self.parameterAsSource(parameters, "CUSTOMERS", context)
        demand = self.parameterAsString(parameters, "DEMAND_FIELD", context)
        with network(self.parameterAsString(parameters, "NETWORK", context), feedback,
                     self.parameterAsEnum(parameters, "COST", context)) as run:
            depot = run.points(depot_src, context)
            customers = run.points(cust_src, context, feedback)
            if not depot or not customers:
                raise QgsProcessingException("Give a depot and at least one customer")
            demands = []
            for f, _ in customers:
                v = f[demand] if demand else 1
                try:
                    demands.append(float(v))
                except (TypeError, ValueError):
                    raise QgsProcessingException("Customer %d has no numeric demand" % f.id()) from None
            feedback.setProgress(10)
            vr = run.net.vehicle_routes(depot[0][1], [xy for _, xy in customers], demands,
                                        self.parameterAsDouble(parameters, "CAPACITY", context),
                                        max_cost=self.parameterAsDouble(parameters, "MAX_COST", context))
            fields = _fields(cust_src.fields(), [("route", QVariant.Int), ("sequence", QVariant.Int)])
            (sink, dest) = self.parameterAsSink(parameters, "OUTPUT", context, fields, QgsWkbTypes.Point, run.crs)
            for r, stops in enumerate(vr.routes, 1):
                for k, i in enumerate(stops, 1):
                    f, xy = customers[i]
                    out = QgsFeature(fields)
                    out.setAttributes(f.attributes() + [r, k])
                    out.setGeometry(point_geometry(xy))
                    sink.addFeature(out, QgsFeatureSink.FastInsert)
            results = {"OUTPUT": dest, "COST": vr.total_cost, "VEHICLES": len(vr.routes)}
            if parameters.get("ROUTES"):
                rf = QgsFields()
                for n, t in (("route", QVariant.Int), ("stops", QVariant.Int), ("cost", QVariant.Double),
                             ("load", QVariant.Double)):
                    rf.append(QgsField(n, t))
                (rsink, rdest) = self.parameterAsSink(parameters, "ROUTES", context, rf, QgsWkbTypes.LineString, run.crs)
                dnode = run.net.snap(*depot[0][1])[0]
                for r, stops in enumerate(vr.routes, 1):
                    if feedback.isCanceled():
                        return {}
                    nodes = [dnode] + [run.net.snap(*customers[i][1])[0] for i in stops] + [dnode]
                    f = QgsFeature(rf)
                    f.setGeometry(line_geometry(_path(run.net, nodes)[0]))
                    f.setAttributes([r, len(stops), vr.costs[r - 1], vr.loads[r - 1]])
                    rsink.addFeature(f, QgsFeatureSink.FastInsert)
                    feedback.setProgress(50 + 50 * r / len(vr.routes))
                results["ROUTES"] = rdest
        return results
