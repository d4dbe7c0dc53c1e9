// Helpers shared by the test programs.
#pragma once
#include <string>

namespace korvo::test {

// A fresh empty folder below the build tree, ending in '/'.
std::string fresh_dir(const std::string& name);
// Path of a file in the repository.
std::string source_path(const std::string& rel);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace korvo::test
