#include <string>

#include "platform/platform.h"

namespace korvo::platform {

void replace_file(const std::string& path, const std::string& bytes) {
  // Beside the target, so the move never crosses file systems.
  const std::size_t cut = path.find_last_of("/\\");
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string tmp = make_temp_file(dir, "korvo_tmp_");
  try {
    {
      File f(tmp, File::Mode::Create);
      if (!bytes.empty()) f.write_at(0, bytes.data(), bytes.size());
    }
    rename_file(tmp, path);
  } catch (...) {
    remove_file(tmp);
    throw;
  }
}

}  // namespace korvo::platform
