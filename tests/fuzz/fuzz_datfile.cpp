// Attribute tables from outside: any bytes must open or be refused cleanly,
// and every cell of an opened table must read without touching foreign memory.
// Input: byte 0 picks the kind (bit 0: .dat instead of .dbf), byte 1 is the
// length of a .tab text taken from the end of the input (0: no .tab).
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/datfile.h"
#include "platform/platform.h"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string dir = platform::temp_dir();
  static const std::string base = dir + "korvo_fuzz_datfile_" + std::to_string(reinterpret_cast<uintptr_t>(&dir));
  const bool dat = data[0] & 1;
  std::size_t tab_len = data[1];
  if (tab_len > size - 2) tab_len = size - 2;
  const std::string table(reinterpret_cast<const char*>(data + 2), size - 2 - tab_len);
  const std::string tab(reinterpret_cast<const char*>(data + size - tab_len), tab_len);

  const std::string path = base + (dat ? ".dat" : ".dbf");
  platform::remove_file(base + ".tab");
  {
    platform::File f(path, platform::File::Mode::Create);
    f.write_at(0, table.data(), table.size());
    if (dat && tab_len > 0) {
      platform::File t(base + ".tab", platform::File::Mode::Create);
      t.write_at(0, tab.data(), tab.size());
    }
  }
  TDatFile t;
  if (t.OpenReadWrite(path)) {
    const int32_t records = t.RecordCount() < 64 ? t.RecordCount() : 64;
    for (int f = 0; f <= t.FieldCount() + 1; ++f) {
      for (int32_t r = 0; r <= records + 1; ++r) {
        (void)t.ReadString(f, r);
        (void)t.ReadText(f, r);
        (void)t.ReadInteger(f, r);
        (void)t.ReadFloat(f, r);
      }
      (void)t.FieldIndex("NAME");
      t.WriteDecimal(f, 1, 12.5);
      t.WriteDecimal(f, records, -3);
    }
  }
  t.Close();
  platform::remove_file(path);
  return 0;
}
