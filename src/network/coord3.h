// TCoord3Read: reader of the detailed geometry in coord3.bin (the intermediate
// vertices of every link), either cached in memory or read from the open file
// under the reader's own lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/encoder.h"
#include "platform/platform.h"

namespace korvo {

struct Network;

struct XY {
  double x = 0, y = 0;
};

class TCoord3Read {
 public:
  // Opens path and checks its index (ascending, inside the file, in steps of
  // 16 bytes, link_count entries). Returns null when the file is missing or
  // cannot be opened; throws KvError(-31) or FileError for an unusable file.
  // With cache, every vertex is read at once and the file is closed.
  static std::unique_ptr<TCoord3Read> open(const std::string& path, int64_t key, bool cache,
                                           int32_t link_count);
  ~TCoord3Read();

  int32_t link_count() const { return links_; }
  bool cached() const { return cached_; }

  // Number of intermediate vertices; -46 for a link outside 1..link_count.
  int32_t vertex_count(int32_t link) const;
  // The k-th (1-based) intermediate vertex: 0; -46 as above; -30 for a bad k.
  int32_t vertex(int32_t link, int32_t k, double& x, double& y) const;
  // Positions 1..count of list get the vertices; the list gets count + 2
  // points (the caller fills 0 and count + 1 with the end nodes). 0 or -46.
  int32_t vertices(int32_t link, std::vector<XY>& list) const;
  // The vertex next to the from-node (last = false) or to the to-node: 0;
  // -1 when the link has none; -46 for a link outside the index.
  int32_t end_vertex(int32_t link, bool last, double& x, double& y) const;
  // Memory the cached form holds (index and vertices); 0 in the open-file form.
  std::size_t bytes() const { return start_.capacity() * sizeof(uint32_t) + verts_.capacity() * sizeof(XY); }

 private:
  TCoord3Read() = default;
  // Byte range of a link's vertex data (open-file form); false when unusable.
  bool range(int32_t link, int64_t& start, int64_t& end) const;
  void read_vertices(int64_t start, int32_t first, int32_t n, XY* out) const;

  int32_t links_ = 0;
  bool cached_ = false;
  T32EnCoderArray enc_;
  // Cached form: vertices of link l are verts_[start_[l-1] .. start_[l]-1].
  std::vector<uint32_t> start_;
  std::vector<XY> verts_;
  // Open-file form.
  mutable platform::File file_;
  mutable platform::Lock lock_;
  int64_t size_ = 0;
};

// The whole polyline of a link in digitizing direction: the from-node, the
// intermediate vertices, the to-node. 0; -30 for an invalid link; -46 when
// there is no detailed geometry (the list then holds just the two end nodes).
int32_t full_polyline(const Network& net, int32_t link, std::vector<XY>& list);

}  // namespace korvo
