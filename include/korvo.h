/* korvo: road-network routing library.
 *
 * Every export is declared here once, through KORVO_API. On 32-bit Windows the
 * exports use the standard-call convention under undecorated names, so that
 * Visual Basic, MapBasic and Avenue hosts can declare them by plain name.
 * Numbers are 32-bit signed integers unless stated; 16-bit flags travel in a
 * 32-bit slot of which only the low half counts.
 */
#ifndef KORVO_H
#define KORVO_H

#include <stdint.h>

#if defined(_WIN32)
#  define KORVO_CALL __stdcall
#  if defined(KORVO_BUILD)
#    define KORVO_DECLSPEC __declspec(dllexport)
#  else
#    define KORVO_DECLSPEC __declspec(dllimport)
#  endif
#else
#  define KORVO_CALL
#  define KORVO_DECLSPEC __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define KORVO_EXTERN_C extern "C"
#else
#  define KORVO_EXTERN_C
#endif

#define KORVO_API(type) KORVO_EXTERN_C KORVO_DECLSPEC type KORVO_CALL

/* ---- error texts, generic settings ---- */
KORVO_API(const char*) ErrorMsg(int32_t code);
KORVO_API(void) ErrorMsgVB(int32_t code, char* buffer, int32_t n);
KORVO_API(void) SetDirectory(const char* directory);
/* 0 MIF, 1 SHP, 2 TAB, 3 GML 2, 6 KML, 7 TAB (feature access), 8 GeoJSON, 9 GeoPackage
 * (GDAL at run time; -53 from the writing call without it); others are ignored. */
KORVO_API(void) SetGISFormat(int32_t format);
KORVO_API(int32_t) GetGISFormat(void);
/* korvo: puts the library's shared random generator (which jitters Voronoi
 * sites and draws random nodes) in state `seed`, as if just loaded when 0;
 * never called, the sequence runs on from load as before. */
KORVO_API(void) SetRandomSeed(int32_t seed);

/* ---- external IDs ---- */
KORVO_API(int32_t) ExternIDimport(const char* file);
KORVO_API(int32_t) ExternIDimport2(const char* table, const char* field, int32_t field_number);
KORVO_API(int32_t) ExternIDopen(int32_t flag);
KORVO_API(int32_t) ExternIDfindIndex(const char* id);
KORVO_API(const char*) ExternIDfindID(int32_t record);
KORVO_API(void) ExternIDfindIDVB(int32_t record, char* buffer, int32_t n);

/* ---- road names ---- */
KORVO_API(int32_t) RoadNameCreate(int32_t layer, const char* file);
KORVO_API(int32_t) RoadNameCreate2(int32_t layer, const char* table, const char* main_field,
                                   const char* alt_field, int32_t main_number, int32_t alt_number);
KORVO_API(int32_t) RoadNameLoad(int32_t layer, int32_t flag);
KORVO_API(void) RoadNameClose(int32_t layer);
KORVO_API(const char*) RoadName1_Get(int32_t layer, int32_t link, int32_t* error);
KORVO_API(const char*) RoadName2_Get(int32_t layer, int32_t id, int32_t* error);
KORVO_API(int32_t) RoadNameID_Get(int32_t layer, int32_t link);
/* Road-name checks; both fill the per-link value array. RoadNameGroupBy
 * numbers the connected stretches of one name and returns their count;
 * RoadNameTest samples routes and writes the links whose name interrupts a
 * continuous name, with a suggestion. */
KORVO_API(int32_t) RoadNameGroupBy(int32_t slot);
KORVO_API(int32_t) RoadNameTest(const char* file, int32_t slot, int32_t samples);

/* ---- network file set, loading and topology ---- */
KORVO_API(void) SetEncryptionKey(int32_t key);
KORVO_API(int32_t) GetEncryptionKey(void);
KORVO_API(int32_t) NWLoad(const char* text);
KORVO_API(void) NWUnLoad(void);
KORVO_API(int32_t) NWLoaded(void);
KORVO_API(int32_t) LinkMax(void);
KORVO_API(int32_t) NodeMax(void);
KORVO_API(int32_t) CheckLink(int32_t link);
KORVO_API(int32_t) CheckNode(int32_t node);
KORVO_API(int32_t) Link2FromNode(int32_t link);
KORVO_API(int32_t) Link2ToNode(int32_t link);
KORVO_API(int32_t) Valency(int32_t node);
KORVO_API(int32_t) Node2Link(int32_t node, int32_t k);
KORVO_API(double) NodeCoordX(int32_t node);
KORVO_API(double) NodeCoordY(int32_t node);
KORVO_API(const char*) NodeCoordXA(int32_t node);
KORVO_API(const char*) NodeCoordYA(int32_t node);
KORVO_API(double) GetLinkDist(int32_t link);
KORVO_API(float) GetLinkDistA(int32_t link);
KORVO_API(double) NetworkLength(void);
KORVO_API(int32_t) CoordinateExtractCount(int32_t link);
KORVO_API(int32_t) CoordinateExtract(int32_t link, int32_t k, double* x, double* y);
KORVO_API(int32_t) SwapOneWay(void);

/* ---- coordinates, units and distances ---- */
KORVO_API(void) SetCoord(int32_t value);
KORVO_API(int32_t) GetCoord(void);
KORVO_API(void) SetUnit(int32_t value);
KORVO_API(int32_t) GetUnit(void);
KORVO_API(void) SetCoord2(int32_t flag);
KORVO_API(int32_t) GetCoord2(void);
KORVO_API(void) SetCoord3(int32_t flag);
KORVO_API(int32_t) GetCoord3(void);
KORVO_API(void) SetCoord3Cache(int32_t flag);
KORVO_API(void) SetCoordinateWindow(double percent);
KORVO_API(double) GetCoordinateWindow(void);
KORVO_API(void) SetEPSG(int32_t code);
KORVO_API(int32_t) GetEPSG(void);
KORVO_API(const char*) GetCoordSys(void);
KORVO_API(void) GetCoordSysVB(char* buffer, int32_t n);
KORVO_API(double) AirDistNode(int32_t node1, int32_t node2);
KORVO_API(double) AirDistPos(double x1, double y1, double x2, double y2);
KORVO_API(float) AirDistPosA(const char* x1, const char* y1, const char* x2, const char* y2);

/* ---- link attributes, speeds, limits, closures ---- */
KORVO_API(void) SetMode(int32_t mode);
KORVO_API(int32_t) GetMode(void);
KORVO_API(int32_t) AttributeCreate(const char* filename);
KORVO_API(int32_t) AttributeCreate2(const char* table, const char* fieldname, int32_t fieldno);
KORVO_API(int32_t) AttributeLoad(int32_t oneway);
KORVO_API(int32_t) AttributeLoad2(int32_t oneway, const char* filename);
KORVO_API(int32_t) AttributeRead(int32_t oneway);
KORVO_API(int32_t) AttributeSet(int32_t link, int32_t word);
KORVO_API(int32_t) AttributeSetBit(int32_t link, int32_t bit, int32_t flag);
KORVO_API(int32_t) LimitCreate(int32_t fileno, const char* filename);
KORVO_API(int32_t) LimitCreate2(int32_t fileno, const char* table, const char* fieldname, int32_t fieldno);
KORVO_API(int32_t) LimitLoad(int32_t fileno, int32_t layer);
KORVO_API(int32_t) LimitLoad_bitpattern(int32_t fileno, int32_t layer);
KORVO_API(int32_t) LimitSet(int32_t layer, int32_t link, int32_t value);
KORVO_API(void) SetLimit(int32_t layer, int32_t value);
KORVO_API(void) SetSpeed(int32_t roadtype, double speed);
KORVO_API(void) SetSpeedA(int32_t roadtype, float speed);
KORVO_API(int32_t) ReadSpeed(const char* table, const char* fieldname, int32_t fieldno);
KORVO_API(int32_t) ChangeMode(int32_t link, int32_t mode, int32_t flag);
KORVO_API(int32_t) SetLinkSpeed(int32_t link, double speed);
KORVO_API(int32_t) SetLinkSpeedA(int32_t link, float speed);
KORVO_API(int32_t) SetLinkSpeedDefault(int32_t link);
KORVO_API(int32_t) SetLinkTime(int32_t link, double minutes);
KORVO_API(int32_t) SetLinkTimeA(int32_t link, float minutes);
KORVO_API(double) GetLinkSpeed(int32_t link);
KORVO_API(float) GetLinkSpeedA(int32_t link);
KORVO_API(double) GetLinkTime(int32_t link);
KORVO_API(float) GetLinkTimeA(int32_t link);
KORVO_API(int32_t) SetLinkResult(int32_t link, double value);
KORVO_API(int32_t) SetLinkResultA(int32_t link, float value);
KORVO_API(int32_t) CloseLink(int32_t link, int32_t status);
KORVO_API(int32_t) CloseLinkFixed(int32_t link, int32_t status);
KORVO_API(int32_t) GetOpenStatus(int32_t link);
KORVO_API(int32_t) GetNumberOfRestrictedLinks(int32_t status);
KORVO_API(int32_t) GetItem(int32_t index);

/* ---- host helpers ---- */
KORVO_API(int32_t) RegistryUnit(void);
KORVO_API(int32_t) CoordinateCode(const char* file);
KORVO_API(int32_t) ObjectType(const char* file);
KORVO_API(int32_t) PackedTable(const char* file);
KORVO_API(int32_t) Direction3(double xa, double ya, double xn, double yn, double xc, double yc);
KORVO_API(void) OpenHelp(void);
KORVO_API(int32_t) CheckVersion(void);

/* ---- network creation ---- */
KORVO_API(int32_t) NWCreateMIF(const char* name, int32_t node_file);
KORVO_API(int32_t) NWCreateSHP(const char* name, int32_t node_file, const char* coordsys);
KORVO_API(int32_t) NWCreateTAB(const char* name, int32_t node_file);
KORVO_API(int32_t) NWCreateCGF(const char* name, int32_t node_file, const char* coordsys);
KORVO_API(int32_t) NW3DNodesMIF(const char* name, const char* level_file);
KORVO_API(int32_t) NW3DNodesSHP(const char* name, const char* level_file);
KORVO_API(int32_t) NW3DNodesTAB(const char* name, const char* level_file);
KORVO_API(int32_t) NW3DNodesCGF(const char* name, const char* level_file);
KORVO_API(void) SetExtendedDataCheck(int32_t angle);
KORVO_API(int32_t) GetExtendedDataCheck(void);
KORVO_API(void) SetZLevelFile(const char* name);

/* ---- spatial search ---- */
KORVO_API(int32_t) Coordinate2Node(double x, double y, int32_t* node, double* distance);
KORVO_API(int32_t) Coordinate2NodeA(const char* x, const char* y, int32_t* node, float* distance);
KORVO_API(void) Coordinate2NodeIgnoreSet(int32_t node);
KORVO_API(void) Coordinate2NodeIgnoreReset(int32_t node);
KORVO_API(int32_t) Coordinate2NodeIgnoreGet(int32_t node);
KORVO_API(void) Coordinate2NodeIgnoreResetAll(void);
KORVO_API(int32_t) Coordinate2Location(double x, double y, int32_t* link, double* position, int32_t* side,
                                       double* distance, double* snapped_x, double* snapped_y);
KORVO_API(int32_t) Coordinate2LocationA(const char* x, const char* y, int32_t* link, float* position, int32_t* side,
                                        float* distance, char** snapped_x, char** snapped_y);
KORVO_API(int32_t) Coordinate2LocationSimple(double x, double y, int32_t* link, double* position);
KORVO_API(int32_t) Coordinate2LocationSimpleA(const char* x, const char* y, int32_t* link, float* position);
KORVO_API(int32_t) Location2Coordinate(int32_t link, double position, double* x, double* y);
KORVO_API(int32_t) Location2CoordinateA(int32_t link, float position, char** x, char** y);
KORVO_API(void) Coordinate2LocationIgnoreSet(int32_t link);
KORVO_API(void) Coordinate2LocationIgnoreReset(int32_t link);
KORVO_API(int32_t) Coordinate2LocationIgnoreGet(int32_t link);
KORVO_API(void) Coordinate2LocaIgnoreResetAll(void);
KORVO_API(void) Coordinate2LocationIgnoreSetCL(void);
KORVO_API(void) Coordinate2LocationIgnoreNodes(int32_t mode);
KORVO_API(void) Coordinate2LocationIgnoreEnabl(int32_t flag);
KORVO_API(int32_t) FindNode(double x, double y, int32_t* node, double* distance);
KORVO_API(int32_t) FindNodeA(const char* x, const char* y, int32_t* node, float* distance);
KORVO_API(int32_t) FindNodeFast(double x, double y, int32_t* node, double* distance);
KORVO_API(int32_t) FindNodeFastA(const char* x, const char* y, int32_t* node, float* distance);
KORVO_API(int32_t) NodeIndexCreate(void);
KORVO_API(void) NodeIndexDrop(void);
KORVO_API(int32_t) NodeIndexExist(void);
KORVO_API(void) SetSpatialIndexLinksPerCell(int32_t value);
KORVO_API(int32_t) GetSpatialIndexLinksPerCell(void);
KORVO_API(void) test2(double x1, double y1, double x2, double y2, double px, double py, double* snapped_x,
                      double* snapped_y, double* distance, double* segment_length, double* along);

/* ---- routes and search settings ---- */
KORVO_API(double) Route(const char* text, int32_t from, int32_t to);
KORVO_API(float) RouteA(int32_t unused, int32_t from, int32_t to);
KORVO_API(int32_t) RouteFind(int32_t node);
KORVO_API(int32_t) RouteGetNode(int32_t i);
KORVO_API(int32_t) RouteGetLink(int32_t i);
KORVO_API(int32_t) RouteReady(void);
KORVO_API(int32_t) BestNode(void);
KORVO_API(void) SetShortest(void);
KORVO_API(void) SetFastest(void);
KORVO_API(void) SetCostDist(double value);
KORVO_API(void) SetCostDistA(float value);
KORVO_API(double) GetCostDist(void);
KORVO_API(float) GetCostDistA(void);
KORVO_API(void) SetCostTime(double value);
KORVO_API(void) SetCostTimeA(float value);
KORVO_API(double) GetCostTime(void);
KORVO_API(float) GetCostTimeA(void);
KORVO_API(void) SetExtraDist(double value);
KORVO_API(void) SetExtraDistA(float value);
KORVO_API(double) GetExtraDist(void);
KORVO_API(float) GetExtraDistA(void);
KORVO_API(void) SetExtraTime(double value);
KORVO_API(void) SetExtraTimeA(float value);
KORVO_API(double) GetExtraTime(void);
KORVO_API(float) GetExtraTimeA(void);
KORVO_API(void) SetAlpha(double value);
KORVO_API(void) SetAlphaA(float value);
KORVO_API(double) GetAlpha(void);
KORVO_API(float) GetAlphaA(void);
KORVO_API(void) SetAddNodes(double value);
KORVO_API(void) SetAddNodesA(float value);
KORVO_API(double) GetAddNodes(void);
KORVO_API(float) GetAddNodesA(void);
KORVO_API(void) SetSearchDist(double value);
KORVO_API(void) SetSearchDistA(float value);
KORVO_API(double) GetSearchDist(void);
KORVO_API(float) GetSearchDistA(void);
KORVO_API(void) SetThreads(int32_t n);
KORVO_API(int32_t) GetThreads(void);
KORVO_API(double) GetNodeCost(int32_t node);
KORVO_API(float) GetNodeCostA(int32_t node);
KORVO_API(double) GetNodeExtra(int32_t node);
KORVO_API(float) GetNodeExtraA(int32_t node);
KORVO_API(double) GetLinkCost(int32_t link);
KORVO_API(float) GetLinkCostA(int32_t link);
KORVO_API(double) GetLinkExtra(int32_t link);
KORVO_API(float) GetLinkExtraA(int32_t link);
KORVO_API(int32_t) ExtraVarCreate(void);
KORVO_API(void) ExtraVarDrop(void);
KORVO_API(int32_t) ExtraVarExist(void);
KORVO_API(int32_t) RouteVia(int32_t from, int32_t to, int32_t count);
KORVO_API(double) RouteMaxCost(int32_t repeat, int32_t* from, int32_t* to);
KORVO_API(float) RouteMaxCostA(int32_t repeat, int32_t* from, int32_t* to);
KORVO_API(int32_t) NodeListSet(int32_t index, int32_t node);
KORVO_API(int32_t) NodeListGet(int32_t index);
KORVO_API(int32_t) NodeListGetNewPos(int32_t index);
KORVO_API(int32_t) NodeListGetOldPos(int32_t index);
KORVO_API(int32_t) NodeListLimit(void);

/* ---- speed-up structure (a korvo addition): 0/1 flag, codes as elsewhere ---- */
KORVO_API(int32_t) SpeedupCreate(void);
KORVO_API(void) SetSpeedup(int32_t flag);
KORVO_API(int32_t) GetSpeedup(void);

/* ---- isocost: one-to-all costs, centres, nearest targets, result tables ---- */
KORVO_API(int32_t) IsoCost(int32_t node, double max_cost);
KORVO_API(int32_t) IsoCostDyn(int32_t link, double pos, double max_cost);
KORVO_API(int32_t) IsoCostDynA(int32_t link, float pos, float max_cost);
KORVO_API(int32_t) IsoCostDyn2(int32_t link, double pos, double max_cost, int32_t approach);
KORVO_API(int32_t) IsoCostDyn2A(int32_t link, float pos, float max_cost, int32_t approach);
KORVO_API(int32_t) IsoCostDynLocationList(int32_t link, double pos, int32_t count);
KORVO_API(int32_t) IsoCostDynLocationListA(int32_t link, float pos, int32_t count);
KORVO_API(int32_t) IsoCostDynLocationList2(int32_t link, double pos, int32_t count, int32_t approach);
KORVO_API(int32_t) IsoCostDynLocationList2A(int32_t link, float pos, int32_t count, int32_t approach);
KORVO_API(int32_t) IsoCostDynLocationListN(int32_t link, double pos, int32_t count, int32_t wanted, double max_cost);
KORVO_API(int32_t) IsoCostDynLocationListNA(int32_t link, float pos, int32_t count, int32_t wanted, float max_cost);
KORVO_API(int32_t) IsoCostNodeList(int32_t node, int32_t count);
KORVO_API(int32_t) IsoCostNodeListN(int32_t node, int32_t count, int32_t wanted, double max_cost);
KORVO_API(int32_t) IsoCostNodeListNA(int32_t node, int32_t count, int32_t wanted, float max_cost);
KORVO_API(int32_t) IsoCostMulti(int32_t count, double max_cost);
KORVO_API(int32_t) IsoCostMultiA(int32_t count, float max_cost);
KORVO_API(void) SetIsoCostOffSet(int16_t on);
KORVO_API(int32_t) GetIsoCostOffSet(void);
KORVO_API(int32_t) IsoCostSave(int16_t links, int16_t nodes, int16_t unreached);
KORVO_API(double) ResultGetNode(int32_t node);
KORVO_API(float) ResultGetNodeA(int32_t node);
KORVO_API(double) ResultGetLink(int32_t link);
KORVO_API(float) ResultGetLinkA(int32_t link);
KORVO_API(int32_t) ResultSaveNode(void);
KORVO_API(int32_t) ResultSaveLink(void);
KORVO_API(void) ResultDrop(void);
KORVO_API(int32_t) NearestNode(int32_t node, int32_t count);
KORVO_API(int32_t) NearestLocation(int32_t link, double pos, int32_t count);
KORVO_API(int32_t) NearestLocationA(int32_t link, float pos, int32_t count);
KORVO_API(int32_t) NearestOpenDyn(int32_t link, double pos, int32_t* out_node, int32_t* out_link, double* out_cost);
KORVO_API(int32_t) NearestOpenDynA(int32_t link, float pos, int32_t* out_node, int32_t* out_link, float* out_cost);
KORVO_API(int32_t) NearestOpen(int32_t node, int32_t* out_node, int32_t* out_link, double* out_cost);
KORVO_API(int32_t) NearestOpenA(int32_t node, int32_t* out_node, int32_t* out_link, float* out_cost);
KORVO_API(double) OptimumAlpha(void);
KORVO_API(float) OptimumAlphaA(void);

/* ---- route files and result marks ---- */
KORVO_API(int32_t) RouteFileCreate(const char* name, int32_t fields);
KORVO_API(int32_t) RouteFileFieldAdd(const char* name, int32_t type, int32_t width, int32_t decimals);
KORVO_API(int32_t) RouteFileRecordAdd(int32_t sections, const char* values);
KORVO_API(int32_t) RouteFileRecordAddSection(int32_t link, double start, double end);
KORVO_API(int32_t) RouteFileRecordAddCustomSection(double x1, double y1, double x2, double y2);
KORVO_API(int32_t) RouteFileClose(void);
KORVO_API(int32_t) RouteSave(int32_t links, int32_t nodes);
KORVO_API(int32_t) ResultFileClear(int32_t links, int32_t nodes);
/* Also the result tables of the isocost family. */
KORVO_API(int32_t) SetResultField(const char* name);
KORVO_API(int32_t) SetResultFileLink(const char* name);
KORVO_API(int32_t) SetResultFileNode(const char* name);

/* ---- network export ---- */
KORVO_API(int32_t) NWExport(const char* name);

/* Positions inside links: location routes, the location, position and via lists. */
KORVO_API(double) RouteDyn(int32_t start_link, int32_t end_link, double start_fraction, double end_fraction,
                           int32_t* start_side, int32_t* end_side, int32_t* node_count, double* extra);
KORVO_API(float) RouteDynA(int32_t start_link, int32_t end_link, float start_fraction, float end_fraction,
                           int32_t* start_side, int32_t* end_side, int32_t* node_count, float* extra);
KORVO_API(double) RouteDyn_Approach(int32_t start_link, int32_t end_link, double start_fraction, double end_fraction,
                                    int32_t start_approach, int32_t end_approach, int32_t* start_side,
                                    int32_t* end_side, int32_t* node_count, double* extra);
KORVO_API(float) RouteDyn_ApproachA(int32_t start_link, int32_t end_link, float start_fraction, float end_fraction,
                                    int32_t start_approach, int32_t end_approach, int32_t* start_side,
                                    int32_t* end_side, int32_t* node_count, float* extra);
KORVO_API(double) RouteFindDyn(int32_t link, double fraction, int32_t* start_side, int32_t* end_side,
                               int32_t* node_count, double* extra);
KORVO_API(float) RouteFindDynA(int32_t link, float fraction, int32_t* start_side, int32_t* end_side,
                               int32_t* node_count, float* extra);
KORVO_API(double) GetLinkCostDyn(int32_t link, double fraction);
KORVO_API(float) GetLinkCostDynA(int32_t link, float fraction);
KORVO_API(double) GetLinkCostDyn2(int32_t link, double fraction, double* extra, int32_t approach);
KORVO_API(float) GetLinkCostDyn2A(int32_t link, float fraction, float* extra, int32_t approach);
KORVO_API(double) GetLinkExtraDyn(int32_t link, double fraction);
KORVO_API(float) GetLinkExtraDynA(int32_t link, float fraction);
KORVO_API(void) SetApproach(int32_t start_approach, int32_t end_approach, int32_t flag);
KORVO_API(int32_t) LocationListSet(int32_t index, int32_t link, double fraction);
KORVO_API(int32_t) LocationListSetA(int32_t index, int32_t link, float fraction);
KORVO_API(int32_t) LocationListGet(int32_t index, int32_t* link, double* fraction);
KORVO_API(int32_t) LocationListGetA(int32_t index, int32_t* link, float* fraction);
KORVO_API(int32_t) LocationListGetNewPos(int32_t index);
KORVO_API(int32_t) LocationListGetOldPos(int32_t index);
KORVO_API(int32_t) LocationListLimit(void);
KORVO_API(int32_t) PositionListSet(int32_t index, double x, double y);
KORVO_API(int32_t) PositionListSetA(int32_t index, const char* x, const char* y);
KORVO_API(int32_t) PositionListGet(int32_t index, double* x, double* y);
KORVO_API(int32_t) PositionListGetA(int32_t index, char** x, char** y);
KORVO_API(int32_t) ViaListSet(int32_t index, const char* text, double value);
KORVO_API(int32_t) ViaListSetA(int32_t index, const char* text, float value);
KORVO_API(void) ViaListClear(void);

/* ---- GIS output: the node layer ---- */
KORVO_API(int32_t) NodeCreate(void);

/* ---- service areas: cost steps and polygon smoothing ----
 * The step list is ascending and free of duplicates; values <= 0 are
 * ignored. SetSmoothing: all 0 (off), or iterations 1..5, divisor 3..6 and
 * tolerance 0..15 degrees; anything else gives -30. */
KORVO_API(void) StepsAdd(double value);
KORVO_API(void) StepsAddA(float value);
KORVO_API(void) StepsClear(void);
KORVO_API(int32_t) SetSmoothing(int32_t iterations, int32_t divisor, int32_t tolerance);
/* Reach of the Voronoi polygons (IsoPoly2 and its variants, IsoPoly3,
 * IsoPoly4), in the network's distance unit: with it no area extends farther
 * than 1.25 times the reach from a road its step reaches. 0 = off
 * (the default); negative or non-finite values are ignored. */
KORVO_API(void) SetIsoReach(double reach);
KORVO_API(void) SetIsoReachA(float reach);
KORVO_API(double) GetIsoReach(void);

/* ---- service areas: iso links and the cost grid ----
 * Each runs its own calculation from NodeList[1..n] (or from a position on a
 * link) and writes one layer in the GISFormat. IsoLink2 and IsoLink2Dyn cut
 * every link at the cost steps (an empty step list gives -30); IsoLink4
 * splits every link between the centres that serve it; IsoGrid writes
 * "isogrid" in the network directory, nx x ny cells each with the cost and
 * centre of its nearest node, equal neighbours along y merged, costs rounded
 * to multiples of `rounding` when it is positive. With one centre every
 * reached node counts as centre 1. */
KORVO_API(int32_t) IsoLink2(const char* file, int32_t n);
KORVO_API(int32_t) IsoLink2Dyn(const char* file, int32_t link, double pos);
KORVO_API(int32_t) IsoLink2DynA(const char* file, int32_t link, float pos);
KORVO_API(int32_t) IsoLink4(const char* file, int32_t n);
KORVO_API(int32_t) IsoGrid(int32_t n, double xmin, double ymin, double xmax, double ymax, int32_t ny, int32_t nx,
                           double rounding);
KORVO_API(int32_t) IsoGridA(int32_t n, float xmin, float ymin, float xmax, float ymax, int32_t ny, int32_t nx,
                            float rounding);
/* ---- service areas: polygons ----
 * Each call runs its own search and writes one region layer in GISFormat
 * (file: without extension; relative names lie in the network directory).
 * Centres are NodeList[1..count]; a window of four zeros is the whole network.
 * bands: non-zero writes the band between consecutive steps. */
KORVO_API(int32_t) IsoPoly1new(const char* file, int32_t node, int16_t bands, double angle);
KORVO_API(int32_t) IsoPoly1Anew(const char* file, int32_t node, int16_t bands, float angle);
KORVO_API(int32_t) IsoPoly1(const char* file, int32_t node, double ignored, double max_cost, int32_t steps,
                            int16_t bands, double angle);
KORVO_API(int32_t) IsoPoly1A(const char* file, int32_t node, float ignored, float max_cost, int32_t steps,
                             int16_t bands, float angle);
KORVO_API(int32_t) IsoPoly2(const char* file, int32_t count, int16_t bands, double xmin, double ymin, double xmax,
                            double ymax);
KORVO_API(int32_t) IsoPoly2A(const char* file, int32_t count, int16_t bands, float xmin, float ymin, float xmax,
                             float ymax);
KORVO_API(int32_t) IsoPoly2Fast(const char* file, int32_t count, int16_t bands, double margin);
KORVO_API(int32_t) IsoPoly2FastA(const char* file, int32_t count, int16_t bands, float margin);
KORVO_API(int32_t) IsoPoly2Dyn(const char* file, int32_t link, double pos, int16_t bands, double xmin, double ymin,
                               double xmax, double ymax);
KORVO_API(int32_t) IsoPoly2DynA(const char* file, int32_t link, float pos, int16_t bands, float xmin, float ymin,
                                float xmax, float ymax);
KORVO_API(int32_t) IsoPoly2DynFast(const char* file, int32_t link, double pos, int16_t bands, double margin);
KORVO_API(int32_t) IsoPoly2DynFastA(const char* file, int32_t link, float pos, int16_t bands, float margin);
KORVO_API(int32_t) IsoPoly3(const char* file, double max_cost, int32_t count, int32_t ignored, double xmin,
                            double ymin, double xmax, double ymax);
KORVO_API(int32_t) IsoPoly3A(const char* file, float max_cost, int32_t count, int32_t ignored, float xmin, float ymin,
                             float xmax, float ymax);
KORVO_API(int32_t) IsoPoly4(const char* file, double max_cost, int32_t count, double xmin, double ymin, double xmax,
                            double ymax);
KORVO_API(int32_t) IsoPoly4A(const char* file, float max_cost, int32_t count, float xmin, float ymin, float xmax,
                             float ymax);

/* ---- tours: travelling salesman ---- */
KORVO_API(double) TSP(int32_t count, int16_t mode);
KORVO_API(float) TSPA(int32_t count, int16_t mode);
KORVO_API(double) TSPextra(void);
KORVO_API(float) TSPextraA(void);
KORVO_API(double) TSP2(int32_t count, int16_t mode, int32_t time_limit);
KORVO_API(float) TSP2A(int32_t count, int16_t mode, int32_t time_limit);
/* TSP2 over the location list; the order arrays are LocationListGetNewPos/OldPos. */
KORVO_API(double) TSP2dyn(int32_t count, int16_t mode, int32_t time_limit);
KORVO_API(float) TSP2dynA(int32_t count, int16_t mode, int32_t time_limit);
KORVO_API(double) TSP2extra(void);
KORVO_API(float) TSP2extraA(void);
KORVO_API(void) SetATSP(int16_t on);
KORVO_API(int32_t) GetATSP(void);
KORVO_API(void) SetTSP2TimeLimit(int32_t seconds);
/* Opt-in (default off): TSP2 spends what is left of its time limit on a
   stronger improvement, and the VRP runs improve their routes. 1 = on. */
KORVO_API(void) SetTSP2Improve(int32_t on);
KORVO_API(int32_t) GetTSP2Improve(void);

/* ---- tours: vehicle routing ---- */
KORVO_API(int32_t) VRPcreate(int32_t n);
KORVO_API(int32_t) VRPcoordinate(int32_t point, double x, double y);
KORVO_API(int32_t) VRPcoordinateA(int32_t point, float x, float y);
KORVO_API(int32_t) VRPcustomer(int32_t customer, double quantity1, double quantity2, double service1, double service2);
KORVO_API(int32_t) VRPcustomerA(int32_t customer, float quantity1, float quantity2, float service1, float service2);
KORVO_API(int32_t) VRPmatrix(int32_t from, int32_t to, double cost1, double cost2);
KORVO_API(int32_t) VRPmatrixA(int32_t from, int32_t to, float cost1, float cost2);
KORVO_API(int32_t) VRPvars(double capacity1, double capacity2, double limit1, double limit2);
KORVO_API(int32_t) VRPvarsA(float capacity1, float capacity2, float limit1, float limit2);
KORVO_API(int32_t) VRPrunCut(int32_t mode);
KORVO_API(int32_t) VRPrunSweep(int32_t mode);
KORVO_API(int32_t) VRPrunGrow(int32_t mode, double first, double last, int32_t trials, double* best);
KORVO_API(int32_t) VRPrunGrowA(int32_t mode, float first, float last, int32_t trials, float* best);
KORVO_API(int32_t) VRPresults(int32_t* routes, double* total1, double* total2);
KORVO_API(int32_t) VRPresultsA(int32_t* routes, float* total1, float* total2);
KORVO_API(int32_t) VRPresultsRoute(int32_t route, int32_t* points, double* cost1, double* cost2, double* quantity1,
                                   double* quantity2);
KORVO_API(int32_t) VRPresultsRouteA(int32_t route, int32_t* points, float* cost1, float* cost2, float* quantity1,
                                    float* quantity2);
KORVO_API(int32_t) VRPresultsRouteIndex(int32_t route, int32_t position);
KORVO_API(void) VRPdrop(void);

/* ---- turn mode and turn restrictions ---- */
KORVO_API(int32_t) SetTurnMode(int32_t flag);
KORVO_API(int32_t) GetTurnMode(void);
KORVO_API(int32_t) SetUTurnAllowed(int32_t flag);
KORVO_API(int32_t) GetUTurnAllowed(void);
KORVO_API(int32_t) TurnRestriction(int32_t from, int32_t to, double value);
KORVO_API(int32_t) TurnRestrictionA(int32_t from, int32_t to, float value);
KORVO_API(int32_t) TurnRestrictionComplex(int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6,
                                          double value);
KORVO_API(int32_t) TurnRestrictionComplexA(int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6,
                                           float value);
KORVO_API(int32_t) TurnMandatory(int32_t from, int32_t to);
KORVO_API(int32_t) TurnStandard(int32_t node);
KORVO_API(int32_t) TurnReset(void);
KORVO_API(int32_t) TurnExport(const char* name);
KORVO_API(int32_t) TurnImport(const char* name, int32_t clear);
KORVO_API(int32_t) TurnExport2_BIN(const char* name);
KORVO_API(int32_t) TurnImport2_BIN(const char* name);
KORVO_API(int32_t) TurnExport2_TXT(const char* path);
KORVO_API(int32_t) TurnImport2_TXT(const char* path);
KORVO_API(int32_t) TurnExport2_GIS(const char* path);

/* ---- road hierarchy ----
 * Levels 1 (most important) to 5 per link in hierarchy.bin. compressed: low
 * 16 bits non-zero map table values 1..6 to 1,1,1,2,3,4 instead of 1..5. */
KORVO_API(int32_t) HierarchyCreate2(const char* table, const char* fieldname, int32_t fieldno, int32_t compressed);
KORVO_API(int32_t) HierarchyLoad(void);
KORVO_API(void) HierarchyLevelSet(double t1, double t2, double t3, double t4);
KORVO_API(void) HierarchyLevelSetA(float t1, float t2, float t3, float t4);
KORVO_API(void) SetHierarchy(int32_t flag);
KORVO_API(int32_t) GetHierarchy(void);
KORVO_API(int32_t) HierarchyCheck1(const char* filename);
KORVO_API(int32_t) HierarchyCheck2(const char* filename);

/* ---- topology and data checks ----
 * Link classes go to the per-link value array; the point checks write a
 * layer (FindCloseNodes: Directory + "closenodes"). Distances are in the
 * current distance unit. */
KORVO_API(int32_t) SubNet(void);
KORVO_API(int32_t) SubNetEx(void);
KORVO_API(int32_t) UnUsedLinks(void);
KORVO_API(int32_t) CulDeSac(int16_t mode);
KORVO_API(int32_t) ParallelLinks(void);
KORVO_API(int32_t) FindCloseNodes(double distance);
KORVO_API(int32_t) FindCloseNodesA(float distance);
KORVO_API(int32_t) NodeLinkCheck(const char* filename, double distance);
KORVO_API(int32_t) NodeLinkCheckA(const char* filename, float distance);
KORVO_API(int32_t) Overpasses(const char* filename);
KORVO_API(int32_t) FindRoundAbout(int16_t max_nodes, double max_radius);
KORVO_API(int32_t) FindRoundAboutA(int16_t max_nodes, float max_radius);

/* ---- covering every link ----
 * CPP writes the links to travel so that every link of the cover set (the
 * links whose per-link value is 1, or all) is covered: mode 0 pairs odd
 * nodes by air distance, 1 by network routes with cul-de-sacs travelled
 * twice, 2 over the links' open directions. factor 0.1..1 limits the pairs
 * the matching considers; start and end (0 = none) ask for a path between
 * them. Returns the added cost or an error code. */
KORVO_API(double) CPP(int16_t mode, double factor, int32_t start, int32_t end, const char* text_file,
                      const char* output_file);
KORVO_API(float) CPPA(int16_t mode, float factor, int32_t start, int32_t end, const char* text_file,
                      const char* output_file);

/* ---- network centres, districts, assignment and road chains ----
 * NetworkCenter places n centres (node list entries 1..n, which also give
 * the requested positions) so that the length-weighted cost to the links is
 * low (exponent 100: the largest cost); NetworkCenter2 weighs links by their
 * per-link values above threshold (SetLinkResult first). The objective goes
 * to *objective, -1 while a run fails. Assignment adds each line's flow to
 * the per-link values of its route and returns the lines read. District
 * divides customers among capacitated centres into a text file. Join and
 * Join2 number chains of links through nodes of valency 2 in the per-link
 * values, split by a maximum length and by names (a name list, or a
 * road-name layer). */
KORVO_API(int32_t) NetworkCenter(int32_t n, int32_t grid, double tolerance, double exponent, double* objective);
KORVO_API(int32_t) NetworkCenterA(int32_t n, int32_t grid, float tolerance, float exponent, float* objective);
KORVO_API(int32_t) NetworkCenter2(int32_t n, int32_t grid, double tolerance, double exponent, double threshold,
                                  double* objective);
KORVO_API(int32_t) NetworkCenter2A(int32_t n, int32_t grid, float tolerance, float exponent, float threshold,
                                   float* objective);
KORVO_API(int32_t) Assignment(const char* file, int16_t coordinates, int16_t grouped);
KORVO_API(int32_t) District(int32_t unused, const char* centres, const char* customers, const char* output);
KORVO_API(int32_t) Join(double max_length, const char* names);
KORVO_API(int32_t) JoinA(float max_length, const char* names);
KORVO_API(int32_t) Join2(double max_length, int32_t slot);
KORVO_API(int32_t) Join2A(float max_length, int32_t slot);

/* ---- Euler tours ----
 * Walks every open link once from start, closing it in memory, and lists the
 * tour as the route; returns its number of nodes. */
KORVO_API(int32_t) EulerRoute(int32_t start);

/* ---- driving directions and route lists ----
 * RouteList routes the first count stops of a list (kind 1 node list, 3
 * position list, else location list), optionally in tour order, and writes
 * them to file (without extension) in the calculation object's GIS format:
 * detail 1 one record per leg, 2 the same with off-network pieces apart,
 * 3 turn-by-turn directions with road names, 4 one record per link. Turn
 * values: 0..359 the turning angle (0 straight, 90 left, 270 right), 360 + k
 * leaving a roundabout at exit k, -1 a first stop, -2 a stop follows, -3 the
 * arrival, -4 a point of interest. */
KORVO_API(int32_t) RouteList(const char* file, int32_t tour_mode, int32_t kind, int32_t count, int32_t detail,
                             double speed, double start, int32_t time_format, int32_t stop_flag, int32_t road_layer,
                             double* dist, double* time);
KORVO_API(int32_t) RouteListA(const char* file, int32_t tour_mode, int32_t kind, int32_t count, int32_t detail,
                              float speed, float start, int32_t time_format, int32_t stop_flag, int32_t road_layer,
                              float* dist, float* time);
KORVO_API(void) RouteListExitMode(int32_t mode);
KORVO_API(void) SetSharpTurnDrivingDirections(int32_t degrees);
KORVO_API(int32_t) GetSharpTurnDrivingDirections(void);
KORVO_API(int32_t) Direction0(double x1, double y1, int32_t node, double x2, double y2);
KORVO_API(int32_t) Direction0A(const char* x1, const char* y1, int32_t node, const char* x2, const char* y2);
KORVO_API(int32_t) Direction1(int32_t node1, int32_t node2, int32_t node3);
KORVO_API(int32_t) Direction2(int32_t link1, int32_t node, int32_t link2);
KORVO_API(int32_t) RoundAbout(int32_t link);
KORVO_API(int16_t) RoundAboutExitNode(int32_t node);
KORVO_API(void) POIAdd(int32_t link, double fraction, const char* text);
KORVO_API(void) POIAddA(int32_t link, float fraction, const char* text);
KORVO_API(void) POIClear(void);

/* ---- progress reporting ----
 * Long operations (creation, loading, routes, checks, ...) report a
 * percentage. ShowProgress(1, window) shows a progress window owned by the
 * host's window for each such call (on Linux: a bar on stderr when it is a
 * terminal); ShowProgressAvenue(1) relays "av.SetStatus(p)" to an ArcView
 * host instead. ProgressStart .. ProgressEnd drive a window for the host's
 * own loops; ProgressStep returns 1 once Cancel was pressed. */
KORVO_API(void) ShowProgress(int32_t flag, intptr_t window);
KORVO_API(int32_t) ShowProgressAvenue(int32_t flag);
KORVO_API(void) ProgressStart(intptr_t window, const char* text, int32_t total);
KORVO_API(void) ProgressText(intptr_t window, const char* text);
KORVO_API(int32_t) ProgressStep(intptr_t window, int32_t step);
KORVO_API(void) ProgressEnd(void);

/* Progress callback (a korvo addition, in both builds): called with the
 * percentage 0..100 and the operation's text whenever a long operation's
 * progress changes, and once with -1 when the call that ran it returns.
 * A non-zero result cancels operations that can be cancelled (they return
 * -50 and leave no half-written output) and sets the flag that ProgressStep
 * returns. Independent of ShowProgress; NULL removes it. The callback runs on
 * the calling thread, inside the export. */
typedef int32_t (KORVO_CALL *KorvoProgressCallback)(int32_t percent, const char* text, void* user);
KORVO_API(void) SetProgressCallback(KorvoProgressCallback callback, void* user);

#endif /* KORVO_H */
