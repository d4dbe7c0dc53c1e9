// Progress windows of the host's desktop. Only the Windows build has them:
// elsewhere create_progress_window gives null and the host layer falls back
// to the terminal.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvo::platform {

enum class ProgressWindowKind {
  Cancellable,  // label, scale, bar and a Cancel button
  Plain,        // the same without the button
  General,      // host-driven: label whose font shrinks to fit, bar, Cancel
};

class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // General windows shrink the label font until the text fits.
  virtual void set_text(const std::string& text) = 0;
  // General windows: the label font back to 12 points.
  virtual void reset_font() {}
  // Bar to percent, repaint, show; then lets pending messages through.
  virtual void set_position(int percent) = 0;
  virtual int position() const = 0;
  // Lets the host's message loop process pending messages.
  virtual void pump() = 0;
  // Set by the Cancel button, never cleared.
  virtual bool cancelled() const = 0;
  // Current label font size in points (General windows shrink it to fit).
  virtual int font_points() const = 0;
};

// owner: the host's window handle (0 for none).
std::unique_ptr<ProgressWindow> create_progress_window(ProgressWindowKind kind, intptr_t owner);

// A text value under the local-machine registry root, without creating the key.
std::optional<std::string> machine_registry_text(const std::string& key, const std::string& name);

}  // namespace korvo::platform
