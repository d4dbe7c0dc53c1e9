// index.bin and ID lists from outside: any bytes must open or be refused with
// a code, and every lookup on an opened index must stay inside its data.
// Byte 0: bit 0 loads the index into memory, bit 1 treats the rest as an ID
// text file to import first (then the import's own index is opened).
#include <cstddef>
#include <cstdint>
#include <string>

#include "capi/boundary.h"
#include "network/externid.h"
#include "platform/platform.h"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string dir = platform::temp_dir();
  static const std::string base = dir + "korvo_fuzz_externid_" + std::to_string(reinterpret_cast<uintptr_t>(&dir));
  const std::string index = base + ".bin", text = base + ".txt";
  const bool in_memory = data[0] & 1, import = data[0] & 2;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  TExternID::set_sort_chunk(3);  // several chunks even for small inputs
  TExternID id;
  {
    platform::File f(import ? text : index, platform::File::Mode::Create);
    f.write_at(0, body.data(), body.size());
  }
  if (import) {
    struct Lines : ExternKeySource {
      explicit Lines(const std::string& s) : s(s) {}
      void rewind() override { pos = 0; }
      bool next(std::string& k) override {
        if (pos >= s.size()) return false;
        std::size_t e = s.find('\n', pos);
        if (e == std::string::npos) e = s.size();
        k = s.substr(pos, e - pos);
        pos = e + 1;
        return true;
      }
      const std::string& s;
      std::size_t pos = 0;
    } lines(body);
    guard_int([&] {
      id.import(index, lines, false);
      return 0;
    });
  }
  const int32_t code = guard_int([&] {
    id.open(index, in_memory);
    return 0;
  });
  if (code == 0) {
    const int32_t n = id.count();
    for (int32_t r = -1; r <= n + 1 && r < 200; ++r) {
      const std::string key = id.find_id(r);
      guard_int([&] { return id.find_index(key); });
    }
    guard_int([&] { return id.find_index(body.substr(0, 12)); });
  }
  id.close();
  platform::remove_file(index);
  platform::remove_file(text);
  return 0;
}
