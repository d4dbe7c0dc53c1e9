// The file forms of the turn-restriction store: "turn" + name + ".bin"
// (simple turns), "turn2_" + name + ".bin" (every restriction) and the text
// file of restriction commands. All throw KvError or FileError; results are
// the export's codes.
#pragma once
#include <cstdint>
#include <string>

namespace korvo {

class TKorvoBase;

int32_t turn_export(TKorvoBase& base, const std::string& name);
int32_t turn_import(TKorvoBase& base, const std::string& name, bool clear);
int32_t turn_export2_bin(TKorvoBase& base, const std::string& name);
int32_t turn_import2_bin(TKorvoBase& base, const std::string& name);
int32_t turn_export2_txt(TKorvoBase& base, const std::string& path);
int32_t turn_import2_txt(TKorvoBase& base, const std::string& path);

}  // namespace korvo
