// Turning angles, roundabouts and the store of points of interest.
#include <cmath>
#include <cstdlib>

#include "base/errors.h"
#include "directions/directions.h"
#include "network/coords.h"
#include "network/network.h"

namespace korvo::directions {

// ---- points of interest ----

void TPOIBinTree::add(int32_t link_count, int32_t link, double fraction, const std::string& text) {
  if (link_count != link_count_) {
    clear();
    link_count_ = link_count;
    bits_.assign(static_cast<std::size_t>(link_count) / 64 + 1, 0);
  }
  if (link < 1 || link > link_count || !(fraction >= 0 && fraction <= 1)) return;
  bits_[static_cast<std::size_t>(link) >> 6] |= uint64_t{1} << (link & 63);
  tree_[link].push_back(TPOI{link, fraction, text, 0});
}

void TPOIBinTree::clear() {
  tree_.clear();
  std::fill(bits_.begin(), bits_.end(), 0);
}

const TPOIList* TPOIBinTree::on_link(int32_t link) const {
  if (link < 1 || link > link_count_) return nullptr;
  if (!(bits_[static_cast<std::size_t>(link) >> 6] & (uint64_t{1} << (link & 63)))) return nullptr;
  const auto it = tree_.find(link);
  return it == tree_.end() ? nullptr : &it->second;
}

std::size_t TPOIBinTree::size() const {
  std::size_t n = 0;
  for (const auto& [l, v] : tree_) n += v.size();
  return n;
}

// ---- angles ----

namespace {
const Network& loaded(const TKorvoBase& base) {
  if (!base.loaded()) throw KvError(kNotLoaded);
  return base.net();
}
}  // namespace

int32_t direction_points(const TKorvoBase& base, double x1, double y1, int32_t node, double x2, double y2) {
  const Network& n = loaded(base);
  if (!n.valid_node(node)) throw KvError(kOutOfBounds);
  // No angle, as when the spherical computation fails.
  if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return 0;
  return turn_angle(base.coord() == LatLong, x1, y1, n.x[node], n.y[node], x2, y2);
}

int32_t direction_nodes(const TKorvoBase& base, int32_t n1, int32_t n2, int32_t n3) {
  const Network& n = loaded(base);
  if (!n.valid_node(n1) || !n.valid_node(n2) || !n.valid_node(n3)) throw KvError(kOutOfBounds);
  return turn_angle(base.coord() == LatLong, n.x[n1], n.y[n1], n.x[n2], n.y[n2], n.x[n3], n.y[n3]);
}

XY vertex_next_to_end(const TKorvoBase& base, int32_t link, bool at_from, platform::Lock& coord2_lock) {
  const Network& n = base.net();
  if (n.coord3) {
    XY p;
    const int32_t rc = n.coord3->end_vertex(link, !at_from, p.x, p.y);
    if (rc == 0) return p;
    if (rc != -1) throw KvError(kLoadFailed);
  } else {
    platform::File f;
    const platform::Guard g(coord2_lock);
    if (f.try_open(base.file("coord2") + ".bin", platform::File::Mode::Read)) {
      double v[4];
      if (f.read_some_at(static_cast<int64_t>(link - 1) * 32, v, sizeof v) != sizeof v) throw KvError(kLoadFailed);
      return at_from ? XY{v[0], v[1]} : XY{v[2], v[3]};
    }
  }
  const int32_t other = at_from ? n.to[link] : n.from[link];
  return XY{n.x[other], n.y[other]};
}

int32_t direction_links(const TKorvoBase& base, int32_t link1, int32_t node, int32_t link2,
                        platform::Lock& coord2_lock) {
  const Network& n = loaded(base);
  if (!n.valid_link(link1) || !n.valid_link(link2) || !n.valid_node(node)) throw KvError(kOutOfBounds);
  auto touches = [&](int32_t l) { return n.from[l] == node || n.to[l] == node; };
  if (!touches(link1) || !touches(link2)) throw KvError(kGeneral);
  // Link 1 arrives at the node, link 2 leaves it; a loop uses the matching end.
  const XY a = vertex_next_to_end(base, link1, n.from[link1] == node && n.to[link1] != node, coord2_lock);
  const XY c = vertex_next_to_end(base, link2, n.from[link2] == node, coord2_lock);
  return turn_angle(base.coord() == LatLong, a.x, a.y, n.x[node], n.y[node], c.x, c.y);
}

// ---- roundabouts ----

bool is_roundabout(const Network& n, int32_t link) {
  return link >= 1 && static_cast<std::size_t>(link) < n.roundabout.size() && n.roundabout[link] != 0;
}

bool is_exit_node(const Network& n, int32_t node, int32_t exit_mode) {
  if (!n.valid_node(node) || n.valency(node) <= 2) return false;
  const int32_t* s = n.links_of(node);
  int32_t round = 0;
  bool leavable = false;
  for (int32_t k = 0, v = n.valency(node); k < v; ++k) {
    const int32_t l = std::abs(s[k]);
    if (is_roundabout(n, l))
      ++round;
    else if (s[k] > 0)
      leavable = true;
  }
  return round == 2 && (exit_mode == 1 || leavable);
}

}  // namespace korvo::directions
