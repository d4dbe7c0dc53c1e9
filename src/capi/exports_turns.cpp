// Turn mode, U-turns and the turn-restriction store.
#include <cmath>
#include <limits>
#include <string>

#include "capi/boundary.h"
#include "capi/library.h"
#include "korvo.h"
#include "network/network.h"
#include "network/turn_files.h"
#include "network/turns.h"
#include "gisout/turn_layer.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? s : ""; }
bool flag_one(int32_t flag) { return static_cast<int16_t>(flag) == 1; }

// A value a turn file could not hold back (not finite as a single) is refused.
bool storable(double value) { return all_finite(value) && std::fabs(value) <= std::numeric_limits<float>::max(); }

// An empty or null file name, after the turn-mode checks.
int32_t refused_turn_file() {
  require_turns(kvbase());
  return kFileError;
}

int32_t restriction(int32_t from, int32_t to, double value) {
  return guard_int([&] {
    TKorvoBase& b = kvbase();
    TTurnRestrictions& t = require_turns(b);
    check_turn_link(b.net(), from);
    check_turn_link(b.net(), to);
    check(storable(value), kOutOfBounds);
    t.set_turn(from, to, static_cast<float>(value));
    return 0;
  });
}

int32_t complex(int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6, double value) {
  return guard_int([&] {
    const int32_t rest[4] = {l3, l4, l5, l6};
    if (!storable(value)) {
      require_turns(kvbase());
      return static_cast<int32_t>(kOutOfBounds);
    }
    turn_restriction_complex(kvbase(), l1, l2, rest, 4, static_cast<float>(value));
    return 0;
  });
}
}  // namespace

KORVO_API(int32_t) SetTurnMode(int32_t flag) {
  guard_setting([&] { kvbase().set_turnmode(flag_one(flag)); });
  return 0;
}
KORVO_API(int32_t) GetTurnMode(void) { return read_setting([] { return kvbase().turnmode() ? 1 : 0; }); }
KORVO_API(int32_t) SetUTurnAllowed(int32_t flag) {
  auto c = calc();
  c->UTurnAllowed = flag_one(flag);
  return c->UTurnAllowed ? 1 : 0;
}
KORVO_API(int32_t) GetUTurnAllowed(void) { return read_setting([] { return kvcalc().UTurnAllowed ? 1 : 0; }); }

KORVO_API(int32_t) TurnRestriction(int32_t from, int32_t to, double value) {
  return restriction(from, to, value);
}
KORVO_API(int32_t) TurnRestrictionA(int32_t from, int32_t to, float value) { return restriction(from, to, value); }

KORVO_API(int32_t) TurnRestrictionComplex(int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6,
                                          double value) {
  return complex(l1, l2, l3, l4, l5, l6, value);
}
KORVO_API(int32_t) TurnRestrictionComplexA(int32_t l1, int32_t l2, int32_t l3, int32_t l4, int32_t l5, int32_t l6,
                                           float value) {
  return complex(l1, l2, l3, l4, l5, l6, value);
}

KORVO_API(int32_t) TurnMandatory(int32_t from, int32_t to) {
  return guard_int([&] { return turn_mandatory(kvbase(), from, to); });
}
KORVO_API(int32_t) TurnStandard(int32_t node) { return guard_int([&] { return turn_standard(kvbase(), node); }); }
KORVO_API(int32_t) TurnReset(void) {
  return guard_int([] {
    require_turns(kvbase()).clear();
    return 0;
  });
}

KORVO_API(int32_t) TurnExport(const char* name) { return guard_int([&] { return turn_export(kvbase(), text(name)); }); }
KORVO_API(int32_t) TurnImport(const char* name, int32_t clear) {
  return guard_int([&] { return turn_import(kvbase(), text(name), flag_one(clear)); });
}
KORVO_API(int32_t) TurnExport2_BIN(const char* name) {
  return guard_int([&] { return turn_export2_bin(kvbase(), text(name)); });
}
KORVO_API(int32_t) TurnImport2_BIN(const char* name) {
  return guard_int([&] { return turn_import2_bin(kvbase(), text(name)); });
}
KORVO_API(int32_t) TurnExport2_TXT(const char* path) {
  return guard_int([&] {
    if (no_file_name(path)) return refused_turn_file();
    return turn_export2_txt(kvbase(), text(path));
  });
}
KORVO_API(int32_t) TurnImport2_TXT(const char* path) {
  return guard_int([&] {
    if (no_file_name(path)) return refused_turn_file();
    return turn_import2_txt(kvbase(), text(path));
  });
}
KORVO_API(int32_t) TurnExport2_GIS(const char* path) {
  return guard_int([&] {
    if (no_file_name(path)) return refused_turn_file();
    return turn_export2_gis(kvbase(), text(path));
  });
}
