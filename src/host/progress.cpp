#include "host/progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/progress_window.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace korvo::host {

namespace {

// One line on stderr, redrawn: text, bar, percent and elapsed time.
class TerminalBar {
 public:
  explicit TerminalBar(std::string text) : text_(std::move(text)), t0_(std::chrono::steady_clock::now()) {}
  ~TerminalBar() { clear(); }
  void set_text(const std::string& t) { text_ = t; }
  void draw(int p) {
    if (p < 0) p = 0;
    if (p > 100) p = 100;
    const long s = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0_).count());
    char bar[31];
    const int full = p * 30 / 100;
    for (int i = 0; i < 30; ++i) bar[i] = i < full ? '#' : '.';
    bar[30] = 0;
    char line[200];
    const int n = std::snprintf(line, sizeof line, "\r%.60s [%s] %3d%% %02ld:%02ld", text_.c_str(), bar, p, s / 60, s % 60);
    if (n > 0) {
      std::fputs(line, stderr);
      std::fflush(stderr);
      width_ = n;
    }
  }
  void clear() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", width_, "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  std::string text_;
  std::chrono::steady_clock::time_point t0_;
  int width_ = 0;
};

struct State {
  bool windows = false;
  intptr_t host = 0;
  bool avenue = false;
  platform::DynLib avlib;
  AvExec av = nullptr;
  Callback cb = nullptr;
  void* user = nullptr;
  bool forced_terminal = false;

  // The general-purpose window.
  bool general = false;
  int32_t max = 100;
  int position = 0;
  bool cancel = false;
  std::string text;
  std::unique_ptr<platform::ProgressWindow> gwin;
  std::unique_ptr<TerminalBar> gbar;
};

State& st() {
  static State s;
  return s;
}

bool terminal() {
  if (st().forced_terminal) return true;
#ifdef _WIN32
  return false;  // the Windows build shows windows
#else
  return isatty(2) == 1;
#endif
}

std::unique_ptr<TerminalBar> make_bar(const std::string& text) {
  return terminal() ? std::make_unique<TerminalBar>(text) : nullptr;
}

bool cancellable(Event e) {
  return e == Event::NWCreate || e == Event::Analyze || e == Event::CPP || e == Event::TSP || e == Event::Speedup;
}

const char* label(Event e) {
  switch (e) {
    case Event::NWCreate: return "Creating topological network .....";
    case Event::Analyze: return "Analyzing...";
    case Event::CPP: return "Optimizing..";
    case Event::TSP: return "Optimizing...";
    case Event::NWLoad: return "Loading network..";
    case Event::NWExport: return "Exporting network..";
    case Event::RoadNameCreate: return "Processing roadnames..";
    case Event::Route: return "Calculating route..";
    case Event::Calc: return "Calculating..";
    case Event::IsoChrone: return "Calculating isochrone..";
    case Event::Speedup: return "Preparing the speed-up..";
  }
  return "";
}

EventSlots& slots() {
  static EventSlots s;
  return s;
}

TProgressEvent1* event1(Event e) { return slots().one ? slots().one(e) : nullptr; }
TProgressEvent2* event2(Event e) { return slots().two ? slots().two(e) : nullptr; }

// The relay reads the entry point at each call: a host may switch the mode
// off from inside the operation.
const char* relay(int p) {
  if (!st().avenue || !st().av) return nullptr;
  const std::string expr = "av.SetStatus(" + std::to_string(p) + ")";
  return st().av(expr.c_str());
}

}  // namespace

int percent(double step, double max) {
  if (!(max > 0)) return 0;
  return static_cast<int>(std::nearbyint(step * 100.0 / max));
}

struct ProgressOwner::Impl {
  Event e;
  bool can_stop;
  std::string text;
  std::unique_ptr<platform::ProgressWindow> win;
  std::unique_ptr<TerminalBar> bar;
  bool relay_on = false;
  Callback cb = nullptr;
  void* user = nullptr;
  TProgressEvent1* ev1 = nullptr;
  TProgressEvent2* ev2 = nullptr;
  TProgressEvent1 saved1;
  TProgressEvent2 saved2;

  bool update(int p) {
    bool stop = false;
    if (win) {
      win->set_position(p);
      stop = stop || win->cancelled();
    }
    if (bar) bar->draw(p);
    if (relay_on) {
      const char* r = relay(p);
      stop = stop || (r && std::strcmp(r, "true") == 0);
    }
    if (cb) stop = cb(p, text.c_str(), user) != 0 || stop;
    return can_stop && stop;
  }
};

ProgressOwner::ProgressOwner(Event e) {
  State& s = st();
  if (!s.windows && !s.avenue && !s.cb) return;
  auto impl = std::make_unique<Impl>();
  impl->e = e;
  impl->can_stop = cancellable(e);
  impl->text = label(e);
  if (s.avenue) {
    impl->relay_on = true;
  } else if (s.windows) {
    impl->win = platform::create_progress_window(
        impl->can_stop ? platform::ProgressWindowKind::Cancellable : platform::ProgressWindowKind::Plain, s.host);
    if (impl->win)
      impl->win->set_text(impl->text);
    else
      impl->bar = make_bar(impl->text);
  }
  impl->cb = s.cb;
  impl->user = s.user;
  Impl* p = impl.get();
  if ((impl->ev2 = event2(e))) {
    impl->saved2 = *impl->ev2;
    *impl->ev2 = [p](int v, bool& stop) { stop = p->update(v); };
  } else if ((impl->ev1 = event1(e))) {
    impl->saved1 = *impl->ev1;
    *impl->ev1 = [p](int v) { p->update(v); };
  }
  impl_ = impl.release();
}

ProgressOwner::~ProgressOwner() {
  if (!impl_) return;
  if (impl_->ev2) *impl_->ev2 = std::move(impl_->saved2);
  if (impl_->ev1) *impl_->ev1 = std::move(impl_->saved1);
  // -1 tells a callback that the operation has ended.
  if (impl_->cb) impl_->cb(-1, impl_->text.c_str(), impl_->user);
  delete impl_;
}

void show_progress(bool on, intptr_t host_window) {
  State& s = st();
  s.host = host_window;
  s.windows = on;
  if (on) show_progress_avenue(false);
}

int32_t show_progress_avenue(bool on) {
  State& s = st();
  if (!on) {
    if (s.avenue) {
      s.avenue = false;
      s.av = nullptr;
      s.avlib.unload();
    }
    return 0;
  }
  if (s.avenue) return 0;
  const auto path = platform::machine_registry_text("SOFTWARE\\ESRI\\ArcView GIS Version 3.0\\CurrentVersion", "Path");
  if (!path) return -1;
  if (!s.avlib.load(*path + "\\AVEXEC32")) return -2;
  void* fn = s.avlib.symbol("AVExec");
  if (!fn) {
    s.avlib.unload();
    return -3;
  }
  s.av = reinterpret_cast<AvExec>(fn);
  s.avenue = true;
  s.windows = false;
  return 0;
}

bool windows_on() { return st().windows; }
bool avenue_on() { return st().avenue; }

void set_event_slots(EventSlots s) { slots() = s; }

void set_callback(Callback cb, void* user) {
  st().cb = cb;
  st().user = user;
}

void set_avenue_entry(AvExec fn) {
  State& s = st();
  s.avlib.unload();
  s.av = fn;
  s.avenue = fn != nullptr;
  if (s.avenue) s.windows = false;
}

void force_terminal(bool on) { st().forced_terminal = on; }

// ---- the general-purpose window ----

namespace {
void ensure_general(intptr_t host_window, int32_t total) {
  State& s = st();
  if (s.general) return;
  s.general = true;
  s.max = total > 0 ? total : 100;
  s.position = 0;
  s.cancel = false;
  s.text = "Calculating ...";
  s.gwin = platform::create_progress_window(platform::ProgressWindowKind::General, host_window);
  if (!s.gwin) s.gbar = make_bar(s.text);
}

void set_general_text(const std::string& text) {
  State& s = st();
  s.text = text;
  if (s.gwin) s.gwin->set_text(text);
  if (s.gbar) s.gbar->set_text(text);
}
}  // namespace

void progress_start(intptr_t host_window, const std::string& text, int32_t total) {
  ensure_general(host_window, total);
  if (st().gwin) st().gwin->reset_font();
  set_general_text(text);
}

void progress_text(intptr_t host_window, const std::string& text) {
  ensure_general(host_window, 100);
  set_general_text(text);
}

int32_t progress_step(intptr_t host_window, int32_t step) {
  ensure_general(host_window, 100);
  State& s = st();
  if (step >= 0 && step <= s.max) {
    if (s.gwin) s.gwin->pump();
    const int p = percent(step, s.max);
    if (p != s.position) {
      s.position = p;
      if (s.gwin) s.gwin->set_position(p);
      if (s.gbar) s.gbar->draw(p);
      if (s.cb && s.cb(p, s.text.c_str(), s.user) != 0) s.cancel = true;
    }
  }
  if (s.gwin && s.gwin->cancelled()) s.cancel = true;
  return s.cancel ? 1 : 0;
}

void progress_end() {
  State& s = st();
  if (!s.general) return;
  s.gwin.reset();
  s.gbar.reset();
  s.general = false;
  if (s.cb) s.cb(-1, s.text.c_str(), s.user);
}

int32_t general_maximum() { return st().general ? st().max : -1; }
int32_t general_position() { return st().general ? st().position : -1; }

void shutdown() {
  progress_end();
  show_progress_avenue(false);
  st().windows = false;
  st().cb = nullptr;
}

}  // namespace korvo::host
