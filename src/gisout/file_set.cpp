#include "gisout/file_set.h"

#include <cstdio>

#include "base/errors.h"
#include "platform/platform.h"

namespace korvo::gis {

namespace {

const char kMarker[] = ".~commit";

// The moves of a commit: '+' ext moves stem + suffix + ext over stem + ext,
// '-' ext removes stem + ext (a file of the earlier set the new one lacks).
struct Plan {
  std::string suffix;
  std::vector<std::string> lines;
};

std::string plan_text(const Plan& p) {
  std::string t = p.suffix + "\n";
  for (const std::string& l : p.lines) t += l + "\n";
  return t;
}

bool parse_plan(const std::string& text, Plan& p) {
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // cut short: never complete
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line.rfind(".~", 0) != 0) return false;
      p.suffix = line;
      first = false;
    } else {
      if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) return false;
      p.lines.push_back(line);
    }
  }
  return !first;
}

// Runs the plan; moves already done are skipped, so a rerun finishes it.
void carry_out(const std::string& stem, const Plan& p) {
  for (const std::string& l : p.lines)
    if (l[0] == '+' && platform::file_exists(stem + p.suffix + l.substr(1)))
      platform::rename_file(stem + p.suffix + l.substr(1), stem + l.substr(1));
  for (const std::string& l : p.lines)
    if (l[0] == '-') platform::remove_file(stem + l.substr(1));
}

std::string random_suffix() {
  char b[24];
  std::snprintf(b, sizeof b, ".~%08x", static_cast<unsigned>(platform::random_u64()));
  return b;
}

}  // namespace

void settle_file_set(const std::string& stem) {
  const std::string marker = stem + kMarker;
  if (!platform::file_exists(marker)) return;
  platform::File f(marker, platform::File::Mode::Read);
  const int64_t size = f.size();
  std::string text(static_cast<std::size_t>(size > 0 && size < (1 << 16) ? size : 0), '\0');
  f.read_at(0, text.data(), text.size());
  f.close();
  Plan p;
  // The list is renamed into place whole, so a bad one was never ours.
  if (parse_plan(text, p)) carry_out(stem, p);
  platform::remove_file(marker);
}

void FileSet::start(const std::string& stem, const std::vector<std::string>& exts) {
  abandon();
  settle_file_set(stem);
  stem_ = stem;
  exts_ = exts;
  temp_stem_ = stem + random_suffix();
}

void FileSet::commit() {
  if (!started()) return;
  Plan p;
  p.suffix = temp_stem_.substr(stem_.size());
  for (const std::string& e : exts_) p.lines.push_back((platform::file_exists(staged(e)) ? "+" : "-") + e);
  const std::string marker = stem_ + kMarker;
  const std::string list = temp_stem_ + kMarker;
  try {
    const std::string t = plan_text(p);
    platform::File f(list, platform::File::Mode::Create);
    f.write_at(0, t.data(), t.size());
    f.close();
    platform::rename_file(list, marker);
  } catch (...) {
    platform::remove_file(list);
    abandon();
    throw;
  }
  // From here the new set wins: a failed move is retried by the next
  // commit to the same output, so the temporaries are kept for it.
  temp_stem_.clear();
  carry_out(stem_, p);
  platform::remove_file(marker);
}

void FileSet::abandon() noexcept {
  if (!started()) return;
  for (const std::string& e : exts_) platform::remove_file(staged(e));
  temp_stem_.clear();
}

}  // namespace korvo::gis
