// The memory account of the calculation object and the network it is bound to.
#include <cstddef>

#include "network/memory_account.h"
#include "routing/kvcalc.h"
#include "routing/speedup.h"
#include "routing/turn_search.h"

namespace korvo {

namespace {
void add(MemoryAccount& out, const char* group, const char* name, std::size_t bytes) {
  out.push_back(MemoryItem{group, name, bytes, bytes});
}
}  // namespace

MemoryAccount TKVcalc::memory_account() const {
  MemoryAccount out;
  if (base_) account_network(*base_, out);
  const char* g = "search records";
  account_array(out, g, "slot records", slot_edges_);
  account_array(out, g, "local offsets", local_first_);
  account_array(out, g, "local records", local_edges_);
  account_array(out, g, "slot signs", local_signs_);
  g = "per-node results";
  account_array(out, g, "NodeCost", NodeCost);
  account_array(out, g, "NodePred", NodePred);
  account_array(out, g, "NodeLink", NodeLink);
  account_array(out, g, "NodeExtra", NodeExtra);
  account_array(out, g, "TargetSet", TargetSet);
  account_array(out, g, "NodeSource", NodeSource);
  account_array(out, g, "local costs", local_cost_);
  account_array(out, g, "local edges", local_edge_);
  account_array(out, g, "settled bits", settled_bits_);
  account_array(out, g, "queued nodes", queued_);
  g = "per-link results";
  account_array(out, g, "LinkCostFwd", LinkCostFwd);
  account_array(out, g, "LinkCostBwd", LinkCostBwd);
  account_array(out, g, "LinkPredFwd", LinkPredFwd);
  account_array(out, g, "LinkPredBwd", LinkPredBwd);
  account_array(out, g, "LinkExtraFwd", LinkExtraFwd);
  account_array(out, g, "LinkExtraBwd", LinkExtraBwd);
  account_array(out, g, "LinkSource", LinkSource);
  account_array(out, g, "TargetLinkCount", TargetLinkCount);
  g = "queues";
  add(out, g, "PQ", PQ.Bytes());
  add(out, g, "PQ2", PQ2.Bytes());
  add(out, g, "PQturn", PQturn.Bytes());
  add(out, g, "lean queue", PQlocal_.Bytes());
  add(out, "turn searches", "turn search scratch", turn_scratch_bytes(*this));
  if (speedup) {
    g = "speed-up structure";
    const SpeedupState& s = *speedup;
    account_array(out, g, "order", s.order);
    account_array(out, g, "rank", s.rank);
    const SpeedupGraph& a = s.graph;
    account_array(out, g, "arc offsets", a.first);
    account_array(out, g, "arc heads", a.head);
    account_array(out, g, "arc costs", a.cost);
    account_array(out, g, "middles", a.mid);
    add(out, g, "query scratch", s.scratch.bytes());
    account_array(out, g, "route written", s.written);
  }
  return out;
}

}  // namespace korvo
