// Polyline sources of network creation: MIF, shapefile, TAB (.map/.id) and
// the binary polyline file .cgf. A reader visits the objects of its file in
// order, once for the scan pass and again, after rewind, for the build pass;
// both passes must classify every object alike.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/textlines.h"
#include "network/kvbase.h"
#include "platform/platform.h"

namespace korvo::creation {

// A source file that ends early or disagrees with its sibling files: a read
// error (-32) whose text goes into the creation report.
class SourceCut : public KvError {
 public:
  explicit SourceCut(const std::string& what) : KvError(kFileError, what) {}
};

enum SourceFormat : int32_t { kSourceMIF = 0, kSourceSHP = 1, kSourceTAB = 2, kSourceCGF = 3 };

// What became of one object. Everything but kLine is skipped and leaves an
// empty link; the report numbers follow the kinds.
enum class ObjKind : uint8_t {
  kLine,         // accepted: a single-section polyline of >= 2 vertices
  kDeleted,      // (1)
  kNotPolyline,  // (2)
  kParts,        // (3) count = number of parts or sections
  kFewVertices,  // (9) count = number of vertices
  kBad,          // a damaged record: reported as (2)
};

struct SourceObject {
  ObjKind kind = ObjKind::kLine;
  int32_t count = 0;
  std::vector<double> xy;  // x0, y0, x1, y1, ... of an accepted object
  int32_t vertices() const { return static_cast<int32_t>(xy.size() / 2); }
};

class TSourceReader {
 public:
  virtual ~TSourceReader() = default;
  // Opens the files and reads the header (coordinate system). Throws
  // KvError -12 (no objects), -13, -17, or FileError.
  virtual void open() = 0;
  // Back to the first object, for the build pass.
  virtual void rewind() = 0;
  // The next object; false after the last one.
  virtual bool next(SourceObject& obj) = 0;
  // How far the pass has come, 0..1: the read position over the file size
  // (MIF, CGF) or objects done over the object count (SHP, TAB).
  virtual double fraction() const = 0;
  // After the scan pass visited `objects` objects: the attribute table beside
  // the source (.mid, .dbf, .dat), when there is one, must hold one record per
  // object, or the link numbers would point at the wrong records. Throws SourceCut.
  virtual void check_complete(int64_t objects) { (void)objects; }

  std::string coordsys;            // after open()
  std::vector<std::string> files;  // full paths, for the report
};

// Settings a reader needs from the network object.
struct ReaderSettings {
  std::string coordsys_arg;  // SHP, CGF: taken as given when not empty
  TCoordinate coord = LatLong;
};

// base_path is Directory + base name, without extension.
std::unique_ptr<TSourceReader> make_reader(int32_t format, const std::string& base_path,
                                           const ReaderSettings& settings);

// ---- pieces shared by the readers (exposed for tests) ----

// Random reads through a cache of one block.
class CachedFile {
 public:
  // Throws FileError when the file cannot be opened.
  void open(const std::string& path, std::size_t block_size);
  int64_t size() const { return size_; }
  // False when [offset, offset + n) is not inside the file.
  bool read(int64_t offset, void* dst, std::size_t n);
  const std::string& path() const { return f_.path(); }

 private:
  platform::File f_;
  std::vector<unsigned char> buf_;
  std::size_t block_size_ = 8192;
  int64_t block_ = -1;
  std::size_t len_ = 0;
  int64_t size_ = 0;
};

// The quoted unit name of a coordinate code for a NonEarth clause ("" for none).
std::string quoted_unit(TCoordinate coord);
// The CoordSys of a shapefile or CGF without an explicit one.
std::string default_coordsys(TCoordinate coord, double x1, double y1, double x2, double y2);

// Throws SourceCut unless the dBase or MapInfo table at `path` (found
// ignoring case) is absent or opens and holds exactly `objects` records.
void check_table_records(const std::string& path, int64_t objects);

// Decimal number with '.' as separator; leading blanks skipped, trailing text
// ignored; 0 when there is no number.
double mif_number(const char* begin, const char* end);

}  // namespace korvo::creation
