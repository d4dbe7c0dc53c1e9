// The four readers behind make_reader.
#pragma once
#include <cstring>
#include <unordered_set>

#include "creation/readers.h"

namespace korvo::creation {

// Little-endian values of the binary sources (x86 byte order, read unaligned).
inline int16_t le16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return static_cast<int16_t>(v);
}
inline int32_t le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}
inline double le64d(const unsigned char* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

class MifReader final : public TSourceReader {
 public:
  explicit MifReader(const std::string& base_path);
  void open() override;
  void rewind() override;
  bool next(SourceObject& obj) override;
  double fraction() const override;
  void check_complete(int64_t objects) override;

 private:
  static void read_xy(const std::string& line, double& x, double& y);
  void skip_sections(int64_t sections);
  [[noreturn]] void cut() const;
  std::string path_;
  TextLines in_;
  int64_t data_pos_ = 0;
  bool ended_ = false;
  std::string line_, up_, vertex_;
};

class ShpReader final : public TSourceReader {
 public:
  ShpReader(const std::string& base_path, const ReaderSettings& s);
  void open() override;
  void rewind() override { k_ = 0; }
  bool next(SourceObject& obj) override;
  double fraction() const override { return count_ > 0 ? static_cast<double>(k_) / count_ : 1.0; }
  void check_complete(int64_t objects) override { check_table_records(base_ + ".dbf", objects); }

 private:
  std::string base_;
  ReaderSettings settings_;
  CachedFile shp_, shx_;
  int64_t count_ = 0, k_ = 0;
};

// Scale and displacement that turn the stored integers of a .MAP into
// coordinates: (c - displacement) / scale.
struct MapTransform {
  double x_scale = 1, y_scale = 1, x_disp = 0, y_disp = 0;
};

class TabReader final : public TSourceReader {
 public:
  explicit TabReader(const std::string& base_path);
  void open() override;
  void rewind() override { k_ = 0; }
  bool next(SourceObject& obj) override;
  double fraction() const override { return count_ > 0 ? static_cast<double>(k_) / count_ : 1.0; }
  void check_complete(int64_t objects) override { check_table_records(base_ + ".dat", objects); }

 private:
  bool read_coords(int64_t address, int64_t n, bool compressed, int64_t bx, int64_t by, SourceObject& obj);
  void add(SourceObject& obj, int64_t x, int64_t y) const;
  std::string base_;
  CachedFile map_, coords_, id_;
  std::vector<unsigned char> raw_;  // coordinate bytes of the current object
  MapTransform t_;
  int64_t block_ = 512;
  int64_t count_ = 0, k_ = 0;
};

class CgfReader final : public TSourceReader {
 public:
  CgfReader(const std::string& base_path, const ReaderSettings& s);
  void open() override;
  void rewind() override;
  bool next(SourceObject& obj) override;
  double fraction() const override {
    return f_.size() > 0 ? static_cast<double>(pos_) / static_cast<double>(f_.size()) : 1.0;
  }

 private:
  std::string base_;
  ReaderSettings settings_;
  CachedFile f_;
  int64_t count_ = 0, first_ = 0, next_ = 0, k_ = 0, pos_ = 0;
  std::unordered_set<int64_t> seen_;
};

// Reads the coordinate system and the transform from a 512-byte .MAP header.
std::string map_header_coordsys(const unsigned char* header, MapTransform& t);

}  // namespace korvo::creation
