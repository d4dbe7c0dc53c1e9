// Link tables from outside (dBase, or MapInfo .dat with its .tab) fed to every
// import that reads one on a small loaded network: the attribute, hierarchy,
// limit and speed tables, road names and external IDs. Each ends in a reader
// code; a refused import leaves its output file as it was, and what an import
// wrote loads or is refused with a code.
// Byte 0: bit 0 .dat instead of .dbf; bits 1-3 the import; bit 4 the field
// by number 1 instead of by the name "F"; bit 5 compressed hierarchy levels.
// Byte 1: the length of a .tab text taken from the end of the input.
#include <vector>

#include "fuzz_network_common.h"

namespace {

const std::string& dir() { return fuzz::work_dir("linktables"); }

std::string slurp(const std::string& path) {
  korvo::platform::File f;
  if (!f.try_open(path, korvo::platform::File::Mode::Read)) return "(absent)";
  std::string s(static_cast<std::size_t>(f.size()), '\0');
  if (!s.empty()) s.resize(f.read_some_at(0, s.data(), s.size()));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool loaded = (fuzz::load_network(dir()), true);
  (void)loaded;
  if (size < 2) return 0;
  const bool dat = data[0] & 1;
  const int which = (data[0] >> 1) & 7;
  const bool by_number = data[0] & 16;
  const bool compressed = data[0] & 32;
  std::size_t tab_len = data[1];
  if (tab_len > size - 2) tab_len = size - 2;
  const std::string table = dir() + (dat ? "t.dat" : "t.dbf");
  korvo::platform::remove_file(dir() + "t.tab");
  fuzz::put(table, data + 2, size - 2 - tab_len);
  if (dat && tab_len > 0) fuzz::put(dir() + "t.tab", data + size - tab_len, tab_len);
  const char* field = by_number ? "" : "F";
  const int32_t number = by_number ? 1 : 0;

  const char* const outputs[] = {"attribute.bin", "hierarchy.bin", "limit1.bin", "", "roadname01.bin", "index.bin"};
  const std::string out = which < 6 && outputs[which][0] ? dir() + outputs[which] : std::string();
  const std::string before = out.empty() ? std::string() : slurp(out);
  int32_t rc = 0, load = 0;
  switch (which) {
    case 0:
      rc = AttributeCreate2(table.c_str(), field, number);
      if (rc == 0) load = AttributeLoad(0);
      break;
    case 1:
      rc = HierarchyCreate2(table.c_str(), field, number, compressed);
      if (rc == 0) load = HierarchyLoad();
      break;
    case 2:
      rc = LimitCreate2(1, table.c_str(), field, number);
      if (rc == 0) load = LimitLoad(1, 1);
      break;
    case 3:
      rc = ReadSpeed(table.c_str(), field, number);
      // Speeds change the loaded costs: start the next input from the files.
      if (rc == 0 && NWLoad("") != 0) __builtin_trap();
      break;
    case 4:
      rc = RoadNameCreate2(1, table.c_str(), "F", "G", number, by_number ? 2 : 0);
      if (rc == 0) {
        load = RoadNameLoad(1, 1);
        int32_t err = 0;
        for (int32_t l = 0; l <= fuzz::kLinks + 1; ++l) (void)RoadName1_Get(1, l, &err);
        RoadNameClose(1);
      }
      break;
    case 5:
      rc = ExternIDimport2(table.c_str(), field, number);
      if (rc == 0) load = ExternIDopen(0);
      break;
    default:
      return 0;
  }
  if (!fuzz::reader_code(rc) || !fuzz::reader_code(load)) __builtin_trap();
  if (rc != 0 && !out.empty() && slurp(out) != before) __builtin_trap();
  return 0;
}
