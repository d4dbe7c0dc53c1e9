/*
 * Reads the intermediate vertices of each link from a coord3 file. The file starts with one 32-bit
 * byte offset per link, followed by 16-byte vertex records of two doubles, and every word is
 * decoded by the keyed encoder according to its word position in the file. open validates the
 * index and then either loads everything into start_ and verts_ and closes the file, or keeps the
 * file open. The query methods answer from the cache, or under lock_ by reading a link's two
 * offsets through range. full_polyline adds the network's end nodes around the result of vertices.
 */
#include "network/coord3.h"

#include <cstring>

#include "base/errors.h"
#include "network/network.h"

namespace korvo {

namespace {
constexpr int32_t kNoGeometry = kNoCoord3;
}

TCoord3Read::~TCoord3Read() = default;

std::unique_ptr<TCoord3Read> TCoord3Read::open(const std::string& path, int64_t key, bool cache,
                                               int32_t link_count) {
  std::unique_ptr<TCoord3Read> r(new TCoord3Read());
  // A missing or unopenable file gives null rather than an exception; only a file that opens but
  // fails the checks below throws.
  if (!r->file_.try_open(path, platform::File::Mode::Read)) return nullptr;
  r->enc_.create(key);
  r->links_ = link_count;
  r->size_ = r->file_.size();
  const int64_t size = r->size_;
  // The index takes 4 bytes per link, so with 3 links the vertex data begins at byte 12.
  const int64_t index_bytes = 4 * static_cast<int64_t>(link_count);
  // Offsets are 32-bit: a larger file cannot be addressed by its index.
  if (link_count < 1 || size < index_bytes || size > INT32_MAX) throw KvError(kLoadFailed);

  // Without the cache the index is only checked, so it streams through a
  // small buffer instead of being held whole.
  const std::size_t whole = static_cast<std::size_t>(link_count);
  // With the cache the whole index must stay in memory, because start_ is built from it after the
  // loop.
  const std::size_t piece = cache ? whole : std::min<std::size_t>(whole, 1 << 14);
  std::unique_ptr<uint32_t[]> index(new uint32_t[piece]);
  int64_t prev = index_bytes;
  for (std::size_t done = 0; done < whole;) {
    const std::size_t k = std::min(piece, whole - done);
    r->file_.read_at(4 * static_cast<int64_t>(done), index.get(), k * 4);
    // The third argument is the word position of the first entry in the file, so decoding piece by
    // piece gives the same values as decoding the whole index at once.
    r->enc_.words(index.get(), k, static_cast<int64_t>(done));
    // The first link's data must begin right after the index.
    if (done == 0 && index[0] != index_bytes) throw KvError(kLoadFailed);
    for (std::size_t i = 0; i < k; ++i) {
      const int64_t e = static_cast<int64_t>(index[i]);
      // Offsets may not decrease or pass the file end, and each gap must be whole vertices. For
      // example, offsets 12, 44, 44 give link 1 two vertices and link 2 none.
      if (e < prev || e > size || (e - prev) % 16 != 0) throw KvError(kLoadFailed);
      prev = e;
    }
    done += k;
  }
  // The file's end closes the last link.
  if ((size - prev) % 16 != 0) throw KvError(kLoadFailed);

  if (cache) {
    // Every byte after the index belongs to some vertex, as the checks above ensured.
    const int64_t nverts = (size - index_bytes) / 16;
    r->verts_.resize(static_cast<std::size_t>(nverts));
    r->read_vertices(index_bytes, 0, static_cast<int32_t>(nverts), r->verts_.data());
    r->start_.resize(static_cast<std::size_t>(link_count) + 1);
    // Byte offsets become vertex numbers. With a 12-byte index, offset 44 becomes (44 - 12) / 16 =
    // 2.
    for (int32_t l = 0; l < link_count; ++l) r->start_[l] = static_cast<uint32_t>((index[l] - index_bytes) / 16);
    // The sentinel lets the last link's count be start_[l] - start_[l-1] like every other link's.
    r->start_[link_count] = static_cast<uint32_t>(nverts);
    r->cached_ = true;
    r->file_.close();
  }
  return r;
}

void TCoord3Read::read_vertices(int64_t start, int32_t, int32_t n, XY* out) const {
  if (n <= 0) return;
  file_.read_at(start, out, static_cast<std::size_t>(n) * 16);
  // Vertex data starts at a multiple of 4, so start / 4 is the word position the encoder needs;
  // each vertex takes 4 words.
  enc_.words(reinterpret_cast<uint32_t*>(out), static_cast<std::size_t>(n) * 4, start / 4);
}

bool TCoord3Read::range(int32_t link, int64_t& start, int64_t& end) const {
  uint32_t e[2];
  // The last link has no following index entry, so its data ends at the file end.
  const std::size_t n = link < links_ ? 2 : 1;
  // Link l's offset lies at byte 4 * (l - 1), which is also its word position.
  file_.read_at(4 * static_cast<int64_t>(link - 1), e, 4 * n);
  enc_.words(e, n, link - 1);
  start = e[0];
  end = n == 2 ? static_cast<int64_t>(e[1]) : size_;
  // The open-file form re-reads the offsets on every query, so each range is checked again before
  // it is used.
  return start >= 4 * static_cast<int64_t>(links_) && end >= start && end <= size_ && (end - start) % 16 == 0;
}

int32_t TCoord3Read::vertex_count(int32_t link) const {
  if (link < 1 || link > links_) return kNoGeometry;
  if (cached_) return static_cast<int32_t>(start_[link] - start_[link - 1]);
  platform::Guard g(lock_);
  int64_t s, e;
  if (!range(link, s, e)) return kNoGeometry;
  return static_cast<int32_t>((e - s) / 16);
}

int32_t TCoord3Read::vertex(int32_t link, int32_t k, double& x, double& y) const {
  if (link < 1 || link > links_) return kNoGeometry;
  XY p;
  if (cached_) {
    const uint32_t n = start_[link] - start_[link - 1];
    if (k < 1 || static_cast<uint32_t>(k) > n) return kOutOfBounds;
    // k is 1-based within the link's slice of verts_.
    p = verts_[start_[link - 1] + k - 1];
  } else {
    platform::Guard g(lock_);
    int64_t s, e;
    if (!range(link, s, e)) return kNoGeometry;
    if (k < 1 || k > (e - s) / 16) return kOutOfBounds;
    // Only the one vertex is read, at 16 * (k - 1) bytes into the link's data.
    read_vertices(s + 16 * static_cast<int64_t>(k - 1), 0, 1, &p);
  }
  x = p.x;
  y = p.y;
  return 0;
}

int32_t TCoord3Read::vertices(int32_t link, std::vector<XY>& list) const {
  if (link < 1 || link > links_) return kNoGeometry;
  if (cached_) {
    const uint32_t a = start_[link - 1], b = start_[link];
    // Slots 0 and b - a + 1 are left for the caller's end nodes.
    list.resize(b - a + 2);
    // Two-point links leave the cache empty: memcpy must not see its null data().
    if (b > a) std::memcpy(static_cast<void*>(list.data() + 1), verts_.data() + a, (b - a) * sizeof(XY));
    return 0;
  }
  platform::Guard g(lock_);
  int64_t s, e;
  if (!range(link, s, e)) return kNoGeometry;
  const int32_t n = static_cast<int32_t>((e - s) / 16);
  list.resize(static_cast<std::size_t>(n) + 2);
  read_vertices(s, 0, n, list.data() + 1);
  return 0;
}

int32_t TCoord3Read::end_vertex(int32_t link, bool last, double& x, double& y) const {
  const int32_t n = vertex_count(link);
  if (n < 0) return n;
  // A link with no intermediate vertices returns -1; a negative count (-46) is passed on as it is.
  if (n == 0) return -1;
  return vertex(link, last ? n : 1, x, y);
}

// The list always starts and ends with the from-node and to-node. A link with 3 intermediate
// vertices gives 5 points.
int32_t full_polyline(const Network& net, int32_t link, std::vector<XY>& list) {
  if (!net.valid_link(link)) return kOutOfBounds;
  const XY from{net.x[net.from[link]], net.y[net.from[link]]};
  const XY to{net.x[net.to[link]], net.y[net.to[link]]};
  int32_t code = net.coord3 ? net.coord3->vertices(link, list) : kNoGeometry;
  // Without a reader, or when the reader fails, the list shrinks to the two end nodes and the code
  // becomes -46.
  if (code != 0) {
    list.resize(2);
    code = kNoGeometry;
  }
  list.front() = from;
  list.back() = to;
  return code;
}

}  // namespace korvo
