// Error codes and the exceptions that carry them to an export's boundary.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvo {

enum ErrCode : int32_t {
  kOk = 0,
  kNotLoaded = -10,
  kNoObjects = -12,
  kInvalidShapefile = -13,
  kTooManyLinks = -14,
  kWrongVersion = -15,
  kNotInTurnmode = -16,
  kCgfProtected = -17,
  kOnlyTurnmode = -18,
  kExternIdNotOpen = -19,
  kFieldNotFound = -20,
  kFieldNotN113 = -21,
  kFieldNotNumeric = -22,
  kOutOfBounds = -30,
  kLoadFailed = -31,
  kFileError = -32,
  kNode2NotFound = -33,
  kNoNodeIndex = -34,
  kRouteNotReady = -35,
  kRouteIndex = -36,
  kNoResults = -37,
  kSubnet = -38,
  kNoExtraVar = -39,
  kGeneral = -40,
  kOutOfMemory = -41,
  kInternal = -42,
  kNoSpatialIndex = -44,
  kNoLinkFound = -45,
  kNoCoord3 = -46,
  kEncrypted = -47,
  kRoadFileOpen = -48,
  kRoadFileNotOpen = -49,
  kCancelled = -50,
  kRecordCount = -51,   // also the A-variant parse failure
  kSubnets = -52,
  kNotImplemented = -53,
  kCppNoSolution = -54,
  kNotInList = -55,
  kOnlyShortFast = -56,
  kVrpNotCreated = -57,
  kVrpTooTight = -58,
  kIsoStepsTooBig = -59,
  kLimitFileSize = -60,
  kBadLambda = -61,
  kOutsideWindow = -62,
  kNoHierarchy = -63,
  kNoLinkResult = -64,
};

// Message of a code; "Not defined" for codes without one.
const char* error_message(int32_t code);

// A failure with a known code.
class KvError : public std::runtime_error {
 public:
  explicit KvError(int32_t code, const std::string& what = {})
      : std::runtime_error(what.empty() ? error_message(code) : what), code_(code) {}
  int32_t code() const { return code_; }
 private:
  int32_t code_;
};

// A failing file operation: -32, or -31 while a network is being loaded.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& what) : std::runtime_error(what) {}
};

// The user pressed Cancel in a progress callback.
class UserBreak : public std::runtime_error {
 public:
  UserBreak() : std::runtime_error("cancelled") {}
};

// Code for whatever exception is in flight (call inside a catch block);
// file_code is -32, or -31 while loading.
int32_t code_of_current_exception(int32_t file_code = kFileError) noexcept;

[[noreturn]] inline void fail(int32_t code) { throw KvError(code); }
inline void check(bool ok, int32_t code) { if (!ok) throw KvError(code); }

}  // namespace korvo
