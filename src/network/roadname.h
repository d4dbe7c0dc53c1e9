// Road-name layers: up to 99 per network object. Layer s is a pair of files
// in the network directory:
//   roadnameNN.bin   the distinct names, ascending byte-wise, as records of L
//                    bytes (zero filled); record i holds the name of ID i.
//   roadnumberNN.bin one uint32 name ID per link, one keystream run of the
//                    stream scrambler with the network's key.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/events.h"
#include "platform/platform.h"

namespace korvo {

// One layer slot; open between a successful load and the next close.
class TRoadFile {
 public:
  TRoadFile() = default;
  TRoadFile(const TRoadFile&) = delete;
  TRoadFile& operator=(const TRoadFile&) = delete;

  // Reads the two files; the slot is closed first and stays closed on failure.
  // -31 when a file is missing, -51 when the ID list does not hold exactly
  // link_count IDs or the names file holds fewer records than the highest ID.
  void load(const std::string& names_path, const std::string& numbers_path, int32_t link_count,
            int32_t key, bool in_memory);
  void close();
  bool is_open() const { return open_; }

  int32_t highest_id() const { return highest_; }
  int32_t record_length() const { return len_; }
  // The ID of link 1..link count (the caller checks the range).
  // Under the layer's lock, so that a concurrent load or close cannot pull the
  // table away; 0 when the layer is closed meanwhile.
  uint32_t id_of(int32_t link) const;
  // The name with this ID up to its first zero byte; empty for 0 or an ID
  // above the highest. Serialised by the layer's lock.
  std::string name(int64_t id);
  // Memory the layer holds: its link numbers and, loaded in memory, its names.
  std::size_t bytes() const { return ids_.capacity() * sizeof(uint32_t) + mem_.capacity(); }

 private:
  bool open_ = false;
  std::vector<uint32_t> ids_;  // [link], slot 0 unused
  int32_t highest_ = 0;
  int32_t len_ = 0;            // record length L
  bool in_memory_ = false;
  std::vector<char> mem_;
  platform::File file_;
  mutable platform::Lock lock_;
};

// Values of a layer being created, in link order; read twice.
class RoadNameSource {
 public:
  virtual ~RoadNameSource() = default;
  virtual void rewind() = 0;
  // The next value (possibly empty); false at the end.
  virtual bool next(std::string& name) = 0;
  // Share of the source read so far, 0..1, for progress.
  virtual double done() const = 0;
};

class TRoadNames {
 public:
  static constexpr int32_t kLayers = 99;
  static constexpr int32_t kMaxLength = 1000;

  static bool valid_layer(int32_t layer) { return layer >= 1 && layer <= kLayers; }
  // "roadname09.bin", "roadnumber10.bin"
  static std::string names_file(int32_t layer);
  static std::string numbers_file(int32_t layer);

  TRoadFile& slot(int32_t layer) { return slots_[static_cast<std::size_t>(layer - 1)]; }
  const TRoadFile& slot(int32_t layer) const { return slots_[static_cast<std::size_t>(layer - 1)]; }
  void close_all();

  // Writes the files of a layer into dir (ending in a separator, or empty).
  // Both are written under temporary names and renamed at the end, and the
  // old ID file is removed first, so a failure never leaves a new names file
  // beside an old ID file. Progress 0, 0..40 (first pass), 41..100, then 0.
  static void create(const std::string& dir, int32_t layer, int32_t key, RoadNameSource& src,
                     const TProgressEvent1& progress);

 private:
  std::array<TRoadFile, kLayers> slots_;
};

class TKorvoBase;

// The operations behind the exports; layers are 1..99 (-30 otherwise).
// Creation needs no network: it uses the directory and the encryption key.
void road_name_create(TKorvoBase& base, int32_t layer, const std::string& file);
void road_name_create2(TKorvoBase& base, int32_t layer, const std::string& table, const std::string& main_name,
                       const std::string& alt_name, int32_t main_number, int32_t alt_number);
void road_name_load(TKorvoBase& base, int32_t layer, bool in_memory);
void road_name_close(TKorvoBase& base, int32_t layer);  // ignores bad layers
std::string road_name_of_link(TKorvoBase& base, int32_t layer, int32_t link);
std::string road_name_of_id(TKorvoBase& base, int32_t layer, int32_t id);
int32_t road_name_id(TKorvoBase& base, int32_t layer, int32_t link);

}  // namespace korvo
