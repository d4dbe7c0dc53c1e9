// TKVcalc: the process-wide calculation object. It owns every search result
// and is bound to one network object, which tells it when a network comes,
// goes or makes results stale.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/events.h"
#include "platform/flat_array.h"
#include "network/coords.h"
#include "network/kvbase.h"
#include "network/memory_account.h"
#include "routing/pq.h"

namespace korvo {

struct Network;
struct SpeedupState;  // routing/speedup.h

// Stop rules of the one-to-all search.
enum TStopRule : int32_t {
  StopAll = 0,
  StopAllTargets,
  StopCountTargets,
  StopFirstTarget,
  StopOpenLink,
  StopAllTargetsTour,
};

constexpr float kUnreached = 1.0E38f;
constexpr int32_t kUnsettled = 2147483647;

// One entry of the via list (location routing): a stop name and a value.
struct TViaEntry {
  std::string text;
  double value = 0;
};

// ---- settings and cost model ----
struct CalcSettings {
  float CostDist = 0, CostTime = 0, ExtraDist = 0, ExtraTime = 0;
  float Alpha = 0;
  bool Hierarchy = false;           // set by the hierarchy layer only while levels exist
  bool UTurnAllowed = false;
  bool IgnoreClosedEndLink = false;
  double AddNodes = 0;
  double SearchDist = 0;
  bool IsoCostOffset = false;
  // Result tables, relative to the network directory, and their column.
  std::string ResultField = "result", ResultFileLink, ResultFileNode;

  // ---- hooks for link limits and the road hierarchy ----
  // Link limits: while limit_test is set, the searches skip every link for
  // which it returns false (the attribute layer sets it when a vehicle limit
  // is non-zero and clears it otherwise).
  std::function<bool(int32_t link)> limit_test;
  bool limits_active() const { return static_cast<bool>(limit_test); }
  bool passes_limits(int32_t link) const { return !limit_test || limit_test(link); }
  // Road hierarchy: level 1..5 of a link. The hierarchy layer sets it while
  // levels are loaded; point-to-point searches apply the rule only when
  // Hierarchy is true and this is set.
  std::function<int32_t(int32_t link)> hierarchy_level;
  bool hierarchy_on() const { return Hierarchy && static_cast<bool>(hierarchy_level); }
  int32_t HierarchyLevel = 5;
  double HierarchyDist[5] = {0, 1.0E38, 1.0E38, 1.0E38, 1.0E38};  // [1..4]
  // Turn mode: cost of turning from arrival link a (unsigned) into link d at
  // node n; negative forbids the turn. Unset: every turn costs 0.
  std::function<float(int32_t a, int32_t n, int32_t d)> turn_cost;
  // Turn mode: true when link a carries a U-turn prohibition at its end n.
  std::function<bool(int32_t a, int32_t n)> uturn_prohibited;
  // Turn-mode search state kept between searches (routing/turn_search.cpp).
  std::shared_ptr<void> turn_scratch;
  // Location routing: cost (extra == false) or extra value of reaching
  // position pos of link; used by the node readers while StartLink != 0.
  std::function<float(int32_t link, double pos, bool extra)> cost_to_position;

  // ---- vehicle limits (attributes layer) ----
  // LimitValues[1..9]; LimitActive when any is non-zero. While active the
  // attributes layer keeps limit_test set to the link limit test.
  uint8_t LimitValues[10] = {};
  bool LimitActive = false;

  // Threads of the matrix searches (routing/cost_matrix.h): at most this
  // many, 0 for one per core.
  int32_t MaxThreads = 0;
};

// ---- search state: result arrays and queues ----
struct SearchState {
  // Node mode, 1..node count; empty until a search that writes them
  // directly runs (own_node_results), read through result_cost & co.
  FlatArray<float> NodeCost;
  FlatArray<int32_t> NodePred;
  std::vector<float> NodeExtra;     // only while ExtraKept
  // The link by which each node was settled (0 for the source); lets the
  // route list name the link the search really used.
  FlatArray<int32_t> NodeLink;
  // Turn mode, 1..link count.
  std::vector<float> LinkCostFwd, LinkCostBwd;
  std::vector<int32_t> LinkPredFwd, LinkPredBwd;
  std::vector<float> LinkExtraFwd, LinkExtraBwd;  // only while ExtraKept
  bool ExtraKept = false;
  // Changes whenever the node-mode result arrays are reset as a whole, so
  // that a writer of a few nodes knows whether only its own nodes are set.
  uint64_t result_epoch = 0;
  int32_t TurnSource = 0;
  int32_t StartLink = 0;
  double StartPos = 0;
  int32_t StartApproach = 0;
  uint8_t StartSeeds = 0;  // directions a position search left its start link in: 1 forward, 2 backward
  std::vector<uint8_t> TargetLinkCount;  // 1..link count, sized by the position searches
  std::vector<uint8_t> TargetSet;   // 1..node count, one byte per node
  // Current only after TKVcalc::resolve_closest(): the lean route search
  // leaves the air distances of its queued nodes to the first reader.
  int32_t ClosestNode = 0;
  double ClosestAirDist = 1.0E38;
  std::vector<int32_t> NodeSource;  // empty unless a multi-source search over >= 2 sources ran
  std::vector<float> LinkSource;    // the per-link value array; empty when absent
  int32_t OpenLink = 0, OpenNode = 0;
  // While set, the one-to-all searches end with -50 soon after it turns
  // true: how a matrix stops the searches running on other threads.
  const std::atomic<bool>* cancel_flag = nullptr;

  // The queues, owned for the object's whole life.
  TPQ PQ, PQ2;
  TPQturn PQturn;
};

// ---- the lists: route, node and via ----
struct CalcLists {
  // Route list, 1..RouteCount.
  std::vector<int32_t> RouteNodes, RouteLinks;
  int32_t RouteCapacity = 100;
  int32_t RouteCount = 0;
  bool RouteListed = false;

  // Node list, 1..NodeListCapacity.
  std::vector<int32_t> NodeList, NodeListNewPos, NodeListOldPos;
  int32_t NodeListCapacity = 3000;

  // Via list of location routing (1-based; empty: no entries). Its owner
  // fills it; the multi-source search reads its values as cost offsets.
  std::vector<TViaEntry> ViaList;

  // Location and position lists (1-based, capacity 3000 until grown; the
  // arrays are allocated on first use). See routing/locations.h.
  std::vector<int32_t> LocationLinks, LocationListNewPos, LocationListOldPos;
  std::vector<double> LocationFractions;
  int32_t LocationListCapacity = 3000;
  std::vector<double> PositionX, PositionY;
  int32_t PositionListCapacity = 3000;
  int32_t RouteApproachStart = 0, RouteApproachEnd = 0;
  bool RouteApproachFlag = false;
};

// The calculation object is these three parts plus the searches over them;
// members stay reachable by their published names.
class TKVcalc final : public NetworkListener, public CalcSettings, public SearchState, public CalcLists {
 public:
  TKVcalc();
  ~TKVcalc();
  TKVcalc(const TKVcalc&) = delete;
  TKVcalc& operator=(const TKVcalc&) = delete;

  // Binding: see TKorvoBase. Binding to nullptr clears it.
  void bind(TKorvoBase* n);
  TKorvoBase* base() const { return base_; }

  // Works out ClosestNode and ClosestAirDist where the last route search
  // left them pending; closest_reset() starts them afresh.
  void resolve_closest();
  void closest_reset();

  // Notifications from the network object.
  void network_loaded() override;    // size the result arrays, reset the result state
  void network_unloaded() override;  // release them
  void mark_stale() override;
  void network_object_gone() override { bind(nullptr); }

  TGISFormat GISFormat = gf_None;  // gf_None: the network object's format applies
  void set_gis_format(int32_t f) {
    if ((f >= 0 && f <= 3) || (f >= 6 && f <= 9)) GISFormat = static_cast<TGISFormat>(f);
  }

  // Cost steps of the polygon and iso-link output: ascending, distinct,
  // positive and finite.
  std::vector<double> Steps;
  void StepsAdd(double v);
  // Step i, 0-based; 0 outside the list.
  double Step(int32_t i) const;
  // Polygon smoothing, all 0 = off; checked by the caller.
  int32_t SmoothIterations = 0, SmoothDivisor = 0, SmoothTolerance = 0;
  // Service-area sites move by a millionth of the extent, so that grid-like
  // nodes meet the diagram in general position.
  bool IsopolyRandomnization = true;

  bool stale = true;

  TProgressEvent1 OnIsoChroneProgress, OnRouteProgress;
  TProgressEvent2 OnTSPprogress, OnCPPprogress;
  TProgressEvent1 OnJoinProgress;
  TProgressEvent1 OnCalcProgress;
  TStepEvent onIsoMultiNode;

  void SetShortest();
  void SetFastest();
  void SetCostDist(float v);   // ignored below 0
  void SetCostTime(float v);   // ignored below 0
  void SetAlpha(float v);      // ignored below 0
  void SetAddNodes(double v);  // ignored below 0
  // Both cost weights 0: route by distance; both extra weights 0: time.
  void apply_cost_defaults();

  // Cost and extra value of a link under the current weights; link must be a
  // real link number (its stored length and time are read unchecked).
  float LinkCost(int32_t link) const;
  float LinkExtra(int32_t link) const;
  // Largest LinkCost over all links, cached until reset_max_link_cost().
  float MaxLinkCost();
  // Call whenever link times, lengths or the cost weights change.
  void reset_max_link_cost() override {
    max_link_cost_ = 0;
    slot_costs_valid_ = false;
    ++cost_epoch_;
  }
  // Changes with every reset_max_link_cost() and mark_stale().
  uint64_t cost_epoch() const { return cost_epoch_; }

  // The speed-up structure (routing/speedup.h); null until first used.
  std::unique_ptr<SpeedupState> speedup;
  TProgressEvent2 OnSpeedupProgress;

  // What one relaxation of the general searches reads besides the slot
  // itself, per slot of Network::slots (same index): the link's other end
  // and its LinkCost. Kept so that a search reads two streams side by side
  // instead of five scattered arrays; made on the first search that needs
  // it (the lean searches read only the records on the node order). The
  // costs are refreshed when the weights or the unit change or
  // reset_max_link_cost() is called. The slot's sign (closures) is read
  // from the network, so no copy of it can go stale.
  struct SlotEdge {
    int32_t other;
    float cost;
  };
  // A record of the lean searches on the node order: only links usable from
  // the node are kept (the others never queue anything, so pushes keep
  // their order), the link number apart in local_links_.
  struct LocalEdge {
    int32_t other;
    float cost;
  };
  const SlotEdge* slot_edges();
  // Works out the two flags below for the current weights, unit and link
  // times (slot_edges() and refresh_local() call it too).
  void refresh_costs();
  // True when no link cost is negative (after refresh_costs()).
  bool slot_costs_nonnegative() const { return records_->slot_costs_nonneg_; }
  // True when every node coordinate is finite and far from overflowing a
  // distance, so that 0 * air distance is 0 (after refresh_costs()).
  bool coords_bounded() const { return records_->coords_bounded_; }
  // Brings the search records up to date for the current settings, so that
  // other objects may borrow them.
  void prepare_records();
  // Frees the plain searches' records (the next plain search makes them
  // again), writing out first the results still read through them.
  void release_plain_records();
  // Each array of results and search scratch, for code that parks memory
  // while no search can run.
  template <class F>
  void for_each_result_array(F&& f) {
    f(NodeCost), f(NodePred), f(NodeExtra), f(NodeLink);
    f(LinkCostFwd), f(LinkCostBwd), f(LinkPredFwd), f(LinkPredBwd), f(LinkExtraFwd), f(LinkExtraBwd);
    f(TargetLinkCount), f(TargetSet), f(NodeSource), f(LinkSource);
    f(local_cost_), f(local_edge_), f(settled_bits_);
  }
  // The searches of this object read owner's records instead of building
  // their own; the owner keeps them current (prepare_records) and unchanged
  // while this object searches. nullptr: its own again.
  void borrow_records(const TKVcalc* owner) { records_ = owner ? owner : this; }

  // Index >= 1; grows the three arrays when needed. -30 for a bad index.
  int32_t node_list_set(int32_t index, int32_t node);
  void node_list_grow(int32_t index);

  // ---- searches ----
  // Cost at `to`, 0 when from == to, -33 unreachable, -10, -30.
  float SearchRoute(int32_t from, int32_t to);
  // One-to-all; the caller has validated the source. 0, -45 or -50.
  int32_t SearchAll(int32_t source, TStopRule rule, int32_t target_count, double progress_end,
                    double progress_start, double cost_limit);
  // One-to-all from NodeList[1..n] combined. 0, -30, -41, -40.
  int32_t SearchMulti(int32_t n, double progress_scale, double cost_limit);

  // Relaxation steps. Target coordinates matter only with the estimate or the hierarchy on.
  void ExpandNode(int32_t node, bool hierarchy, bool ignore_direction, double tx, double ty, bool estimate);
  void ExpandLink(int32_t node, int32_t arrival, float cost, float extra, bool hierarchy, bool ignore_direction,
                  double tx, double ty, bool estimate, int32_t special_link);
  // Node-mode results of the last search, whichever arrays hold them: the
  // lean searches leave theirs on the internal order (see results_local_).
  float result_cost(int32_t node) const;
  int32_t result_pred(int32_t node) const;
  int32_t result_link(int32_t node) const;
  // For the code that writes NodeCost, NodePred and NodeLink directly: makes
  // them (reset) on first use and writes out results left on the internal
  // order.
  void own_node_results();
  // Settles a node from a popped item (node mode).
  void settle_node(const TPQItem& it) {
    const int32_t n = it.ToNode;
    NodeCost[n] = it.Cost;
    if (ExtraKept) NodeExtra[n] = it.Extra;
    NodePred[n] = it.FromNode;
    NodeLink[n] = it.Link;
  }
  // Resets the result arrays of the current mode.
  void reset_results();

  // Every array the network and this object's searches hold, with its
  // bytes (routing/search_memory.cpp).
  MemoryAccount memory_account() const;

  // ---- reading results (network loaded, numbers validated by the caller) ----
  float node_cost(int32_t node) const;
  float node_extra(int32_t node) const;
  float link_cost(int32_t signed_link) const;
  float link_extra(int32_t signed_link) const;
  // Turn mode: list position (+ forward, - backward entry) of the cheapest
  // settled link entering node, 0 when none.
  int32_t BestIncomingLink(int32_t node) const;

  // ---- route list and the operations behind the exports ----
  int32_t RouteFind(int32_t node);
  int32_t RouteGetNode(int32_t i) const;
  int32_t RouteGetLink(int32_t i) const;
  int32_t RouteVia(int32_t from, int32_t to, int32_t n);
  double RouteMaxCost(int32_t k, int32_t* from, int32_t* to);
  int32_t ExtraVarCreate();
  void ExtraVarDrop();

  // Checked readers behind GetNodeCost & co.: -10, -30, -39 as floats.
  float get_node_cost(int32_t node) const;
  float get_node_extra(int32_t node) const;
  float get_link_cost(int32_t link) const;
  float get_link_extra(int32_t link) const;

 private:
  const Network& net() const;
  bool turn_mode() const;
  double air_to(int32_t node, double tx, double ty) const;
  int32_t usable_level(int32_t node, double tx, double ty) const;
  bool link_usable_leaving(int32_t link, int32_t node) const;
  void route_reserve(int32_t count);
  int32_t search_all_node(int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G, bool tour);
  int32_t search_all_turn(int32_t source, TStopRule rule, int32_t remaining, double E, double F, double G, bool tour);
  bool pop_unsettled_link(TPQturnItem& it);
  void settle_link(const TPQturnItem& it, const Network& n);

  TKorvoBase* base_ = nullptr;
  const TKVcalc* records_ = this;  // whose slot and local records the searches read
  bool borrowing() const { return records_ != this; }
  uint64_t cost_epoch_ = 0;
  float max_link_cost_ = 0;
  float max_link_cost_unit_ = 0;  // unit factor the cached maximum was taken with
  FlatArray<SlotEdge> slot_edges_;
  uint64_t costs_version_ = 0;      // changes whenever refresh_costs() finds new costs
  uint64_t slot_edges_costs_ = 0;   // costs_version_ the costs in slot_edges_ were taken at
  // The search records again in the network's internal node order
  // (Network::order), for the lean one-to-all and route searches: each
  // node's records keep its link list order (so pushes and ties do not
  // change), with `other` in internal numbers. Made from the network's
  // arrays directly; local_signs_ holds one bit per slot of Network::slots,
  // set when the slot was usable then. A record's link is not kept (4 bytes
  // a record): the searches never read it, and it is the record's match
  // among its node's usable slots.
  FlatArray<int32_t> local_first_;
  FlatArray<LocalEdge> local_edges_;
  std::vector<uint64_t> local_signs_;
  // The internal place whose records hold record e, and the link of record
  // e made at place p.
  int32_t record_place(int32_t e) const;
  int32_t record_link(int32_t p, int32_t e) const;
  uint64_t local_costs_ = 0;  // costs_version_ the records were made at
  void refresh_local();
  void release_local();
  // Results of a search on the internal order, by internal number: the cost
  // and the index of the edge record the node was reached by (which names
  // the link, and so the predecessor); written out by write_local_results.
  std::vector<float> local_cost_;
  std::vector<int32_t> local_edge_;
  void size_local_results();
  // Set by a lean search that left its results where it made them: the
  // nodes set in settled_bits_, local_source_ (cost 0, no predecessor)
  // among them, by internal number. Writing them out would double the
  // per-node bytes of a loaded network and cost a pass over all nodes;
  // readers translate instead. The next search drops them; a change of the
  // records they name writes them out first.
  bool results_local_ = false;
  int32_t local_source_ = 0;
  int32_t local_settled_ = 0;
  void keep_local_results(int32_t source, int32_t settled);
  // Every node set in `settled` (`count` of them) but `skip`, to the
  // network's numbering.
  void write_local_results(const uint64_t* settled, int32_t skip, int32_t count);
  // The lean route search from internal node ifrom until ito settles; with
  // `write`, settled nodes go to the internal result arrays. Queued nodes go to queued_ while it holds fewer than
  // kQueuedCap; past that, with `fold` they are measured in batches, else
  // the list is dropped and closest_replay_ set. Returns the cost at ito
  // (kNode2NotFound when unreached) and the settled count in *settled.
  // `settling` (when set) is told each settled node's network number.
  float lean_route(int32_t ifrom, int32_t ito, bool write, bool fold, int32_t* settled,
                   const std::function<void(int32_t)>& settling);
  // Measures the queued nodes listed so far against the target and empties
  // the list.
  void fold_queued();
  std::vector<uint64_t> settled_bits_;  // scratch of the one-to-all search
  TPQlocal PQlocal_;                    // queue of the lean searches on the internal node order
  std::vector<int32_t> queued_;         // scratch of the route search: queued nodes in order
  static constexpr std::size_t kQueuedCap = 1 << 16;  // 256 KB, whatever the network's size
  // The result_epoch at which the node-mode arrays were last reset with
  // nothing written since (a lean search writes elsewhere): the next reset
  // then has nothing to clear.
  uint64_t clean_epoch_ = UINT64_MAX;
  bool coords_bounded_ = false;
  // The closest of the queued nodes not yet worked out: queued_ holds them
  // (in the network's internal order when queued_internal_), to be measured
  // against (closest_tx_, closest_ty_) with closest_metric_. With
  // closest_replay_ the list was dropped: the lean route from closest_from_
  // to closest_to_ (internal numbers) runs again on the same records, which
  // refresh_local() keeps until this is resolved.
  bool closest_pending_ = false, queued_internal_ = false, closest_replay_ = false;
  double closest_tx_ = 0, closest_ty_ = 0;
  int32_t closest_from_ = 0, closest_to_ = 0;
  Metric closest_metric_;
  bool slot_costs_valid_ = false;  // refresh_costs() has run since the last change
  bool slot_costs_nonneg_ = true;
  float slot_cost_dist_ = 0, slot_cost_time_ = 0, slot_unit_ = 0;
  Metric metric_;  // settings of the running search
};

}  // namespace korvo
