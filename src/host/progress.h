// Progress displays of long operations: windows on Windows, a bar on the
// terminal elsewhere, the Avenue status relay and a host callback. An export
// that runs a reporting operation holds one ProgressOwner for the call.
#pragma once
#include <cstdint>
#include <string>

#include "base/events.h"

namespace korvo::host {

// The event an operation reports through.
enum class Event { NWCreate, Analyze, CPP, TSP, NWLoad, NWExport, RoadNameCreate, Route, Calc, IsoChrone, Speedup };

// Host callback: percent 0..100 and the operation's text; a non-zero result
// asks a cancellable operation to stop (and sets the general window's flag).
#ifdef _WIN32
using Callback = int32_t(__stdcall*)(int32_t percent, const char* text, void* user);
#else
using Callback = int32_t (*)(int32_t percent, const char* text, void* user);
#endif

// Where each event's handler lives. The layer that owns the two process-wide
// objects supplies these; an event without a slot (no such operation) is null.
struct EventSlots {
  TProgressEvent1* (*one)(Event) = nullptr;
  TProgressEvent2* (*two)(Event) = nullptr;
};
void set_event_slots(EventSlots slots);

// Attaches the displays that are switched on to one event of the two
// process-wide objects and restores exactly that event when it goes, on
// every way out of the export.
class ProgressOwner {
 public:
  explicit ProgressOwner(Event e);
  ~ProgressOwner();
  ProgressOwner(const ProgressOwner&) = delete;
  ProgressOwner& operator=(const ProgressOwner&) = delete;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// ---- switches ----
void show_progress(bool on, intptr_t host_window);
// 0, -1 (no ArcView key), -2 (library not loadable), -3 (no entry point).
int32_t show_progress_avenue(bool on);
bool windows_on();
bool avenue_on();
// Null clears. Independent of the two switches.
void set_callback(Callback cb, void* user);
// The Avenue entry point, as the relay calls it; for hosts that are not
// ArcView (and tests), set directly. Null switches the mode off.
using AvExec = const char* (*)(const char* expression);
void set_avenue_entry(AvExec fn);
// Terminal bar: drawn only when stderr is a terminal, unless forced (tests).
void force_terminal(bool on);

// ---- the general-purpose window ----
void progress_start(intptr_t host_window, const std::string& text, int32_t total);
void progress_text(intptr_t host_window, const std::string& text);
int32_t progress_step(intptr_t host_window, int32_t step);
void progress_end();
// For tests: maximum step count and bar position of the general window,
// -1 when none exists.
int32_t general_maximum();
int32_t general_position();

// step * 100 / max rounded (halves to even), in double so that large counts
// cannot overflow; 0 when max is not positive.
int percent(double step, double max);

// Releases everything at library unload.
void shutdown();

}  // namespace korvo::host
