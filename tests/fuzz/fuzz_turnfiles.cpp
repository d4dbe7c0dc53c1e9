// The three turn-restriction files from outside, read in turn mode on a small
// network: any bytes are imported or refused with a code, and what was
// imported is written again in the same form and reads back as written.
// Byte 0: bits 0-1 pick the form (0 simple binary, 1 full binary, 2 text),
// bit 2 the clear switch of the simple form; the rest is the file.
#include "fuzz_network_common.h"

namespace {

const std::string& dir() { return fuzz::work_dir("turnfiles"); }

std::string slurp(const std::string& path) {
  korvo::platform::File f;
  if (!f.try_open(path, korvo::platform::File::Mode::Read)) return {};
  std::string s(static_cast<std::size_t>(f.size()), '\0');
  if (!s.empty()) s.resize(f.read_some_at(0, s.data(), s.size()));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool loaded = (fuzz::load_network(dir(), true), true);
  (void)loaded;
  if (size < 1) return 0;
  const int form = data[0] & 3;
  const bool clear = (data[0] & 4) != 0;
  TurnReset();
  int32_t rc = 0;
  std::string again;
  switch (form) {
    case 0:
      fuzz::put(dir() + "turnin.bin", data + 1, size - 1);
      rc = TurnImport("in", clear);
      if (rc == 0 && TurnExport("out") == 0) {
        again = slurp(dir() + "turnout.bin");
        TurnReset();
        if (TurnImport("out", 1) != 0 || TurnExport("out2") != 0 || slurp(dir() + "turnout2.bin") != again)
          __builtin_trap();
      }
      break;
    case 1:
      fuzz::put(dir() + "turn2_in.bin", data + 1, size - 1);
      rc = TurnImport2_BIN("in");
      if (rc == 0 && TurnExport2_BIN("out") == 0) {
        again = slurp(dir() + "turn2_out.bin");
        TurnReset();
        if (TurnImport2_BIN("out") != 0 || TurnExport2_BIN("out2") != 0 || slurp(dir() + "turn2_out2.bin") != again)
          __builtin_trap();
      }
      break;
    default:
      fuzz::put(dir() + "turns.txt", data + 1, size - 1);
      rc = TurnImport2_TXT((dir() + "turns.txt").c_str());
      if (rc == 0 && TurnExport2_TXT((dir() + "out.txt").c_str()) == 0) {
        again = slurp(dir() + "out.txt");
        TurnReset();
        if (TurnImport2_TXT((dir() + "out.txt").c_str()) != 0 ||
            TurnExport2_TXT((dir() + "out2.txt").c_str()) != 0 || slurp(dir() + "out2.txt") != again)
          __builtin_trap();
      }
      break;
  }
  if (rc > 0 || rc < -60) __builtin_trap();
  return 0;
}
