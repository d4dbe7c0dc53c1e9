/*
 * Appends one MemoryItem per allocation of a loaded network, tagging each with the group string g
 * holds at that moment (network, attributes, spatial index), then fixed groups for geometry, names
 * and the turn store. Optional parts (grid, coord3, limit layers, name layers, external IDs,
 * turns) add items only when present or non-empty.
 */
#include "network/memory_account.h"

#include <string>

#include "network/coord3.h"
#include "network/kvbase.h"
#include "network/network.h"
#include "network/spatial.h"
#include "network/turns.h"

namespace korvo {

void account_network(const TKorvoBase& base, MemoryAccount& out) {
  // Nothing is appended without a loaded network, and base.net() is read only past this check.
  if (!base.loaded()) return;
  const Network& n = base.net();
  const char* g = "network";
  account_array(out, g, "first (link list offsets)", n.first);
  account_array(out, g, "slots (link lists)", n.slots);
  account_array(out, g, "from", n.from);
  account_array(out, g, "to", n.to);
  account_array(out, g, "length", n.length);
  account_array(out, g, "times (once set)", n.time_store);
  account_array(out, g, "time classes (attribute load)", n.time_class);
  // The coordinate columns may be packed, so their size comes from bytes() rather than capacity;
  // the label records which form is held.
  out.push_back(MemoryItem{g, n.x.packed() ? "x (packed)" : "x", n.x.bytes(), n.x.bytes()});
  out.push_back(MemoryItem{g, n.y.packed() ? "y (packed)" : "y", n.y.bytes(), n.y.bytes()});
  account_array(out, g, "order (node order by place)", n.order);
  account_array(out, g, "rank", n.rank);
  g = "attributes";
  account_array(out, g, "roundabout", n.roundabout);
  account_array(out, g, "uncounted distance", n.uncounted_dist);
  account_array(out, g, "no U-turn at from", n.uturn_from);
  account_array(out, g, "no U-turn at to", n.uturn_to);
  account_array(out, g, "hierarchy levels", n.hierarchy);
  // Only layers 1..9 are listed; a layer with no allocation adds no item.
  for (int i = 1; i <= 9; ++i)
    if (n.limit_layer[i].capacity() != 0)
      account_array(out, g, ("limit layer " + std::to_string(i)).c_str(), n.limit_layer[i]);
  account_array(out, g, "restricted links", n.restricted);
  g = "spatial index";
  if (n.grid) {
    account_array(out, g, "cell starts", n.grid->start);
    account_array(out, g, "cell entries", n.grid->entries);
    account_array(out, g, "cells visited (scratch)", n.grid->visited);
    if (const std::size_t b = n.grid->examined.bytes()) out.push_back(MemoryItem{g, "links examined (scratch)", b, b});
  }
  // These three stay in the "spatial index" group even when no grid is loaded.
  account_array(out, g, "node index (FindNodeFast)", n.node_index);
  account_array(out, g, "node ignore set", n.node_ignore);
  account_array(out, g, "link ignore set", n.link_ignore);
  if (n.coord3) {
    const std::size_t b = n.coord3->bytes();
    out.push_back(MemoryItem{"geometry", "coord3 cache", b, b});
  }
  for (int32_t layer = 1; layer <= TRoadNames::kLayers; ++layer)
    if (const std::size_t b = base.roadnames.slot(layer).bytes())
      out.push_back(MemoryItem{"names and IDs", "road names layer " + std::to_string(layer), b, b});
  if (const std::size_t b = base.externid.bytes()) out.push_back(MemoryItem{"names and IDs", "external IDs", b, b});
  if (base.turns)
    out.push_back(MemoryItem{"turn store", "turn restrictions", base.turns->bytes(), base.turns->bytes(4)});
}

}  // namespace korvo
