// The files of one output, written beside the earlier ones under temporary
// names and put in their place together once all are complete, so that a
// failure or a crash while writing never costs the earlier output.
//
// The moves of a commit are listed first in a marker file beside the output;
// a process killed among the moves leaves the marker, and the next commit
// to the same output (or settle_file_set) finishes them.
#pragma once
#include <string>
#include <vector>

namespace korvo::gis {

class FileSet {
 public:
  FileSet() = default;
  ~FileSet() { abandon(); }
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  // A new set for the final paths stem + each of exts (the writer's whole
  // set: a commit removes the finals of those it did not write).
  void start(const std::string& stem, const std::vector<std::string>& exts);
  bool started() const { return !temp_stem_.empty(); }
  // Where the file stem + ext is written until the commit.
  std::string staged(const std::string& ext) const { return temp_stem_ + ext; }
  // Moves every staged file over its final name; throws FileError, and then
  // the temporaries are gone and the earlier files stay.
  void commit();
  // Removes the temporaries; the earlier files stay.
  void abandon() noexcept;

 private:
  std::string stem_, temp_stem_;
  std::vector<std::string> exts_;
};

// Finishes a commit to stem that a crash cut off; nothing when none is pending.
void settle_file_set(const std::string& stem);

}  // namespace korvo::gis
