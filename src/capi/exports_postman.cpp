// Covering walks: the links a postman travels, and Euler tours over the open links.
#include <string>

#include "analysis/euler_route.h"
#include "analysis/postman.h"
#include "capi/boundary.h"
#include "capi/library.h"
#include "host/progress.h"
#include "korvo.h"

using namespace korvo;

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

KORVO_API(double) CPP(int16_t mode, double factor, int32_t start, int32_t end, const char* text_file,
                      const char* output_file) {
  if (no_file_name(output_file)) return refused(kFileError);
  if (!all_finite(factor)) return refused(kOutOfBounds);
  return guard_double([&] {
    host::ProgressOwner progress(host::Event::CPP);
    return analysis::postman(kvbase(), kvcalc(), mode, factor, start, end, text(text_file), text(output_file));
  });
}

KORVO_API(float) CPPA(int16_t mode, float factor, int32_t start, int32_t end, const char* text_file,
                      const char* output_file) {
  return static_cast<float>(CPP(mode, factor, start, end, text_file, output_file));
}

KORVO_API(int32_t) EulerRoute(int32_t start) {
  return guard_int([&] { return analysis::euler_tour(kvbase(), kvcalc(), start); });
}
