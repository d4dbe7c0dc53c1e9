// Services for the add-in that its macro language lacks: the measurement
// system, probes of MapInfo table files, the turn angle of three points, the
// help file and the check for a newer add-in version. No state of their own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace korvo::hosthelp {

// "iMeasure" of the user's international settings as an integer; 0 when it
// is missing or not an integer (0 metric, 1 US).
int32_t registry_unit();
// The integer a registry text holds, blanks around it allowed.
std::optional<int32_t> parse_int(const std::string& text);

// Coordinate unit of a table's map file as a TCoordinate value; -1 for a unit
// without one, -10 when the file cannot be read.
int32_t coordinate_code(const std::string& map_file);
// 1..3 when more than 80 % of the map file's objects are of kind 1..3, else 0;
// -10 when the file cannot be read.
int32_t object_type(const std::string& map_file);
// 1 missing file, 2 read failure, 3 the file holds a zero 32-bit word, 4 not.
int32_t packed_table(const std::string& file);

// Turn angle at N on the way A -> N -> C, 0..359; 0 for anything that is not
// a finite number.
int32_t direction3(bool latlong, double xa, double ya, double xn, double yn, double xc, double yc);

// "wendor.chm" beside the library.
std::string help_file();

// The add-in version this library belongs to.
inline constexpr const char* kAddinVersion = "4.14";
// Environment variable naming the version server, e.g. "http://host:8080/".
inline constexpr const char* kVersionServerVariable = "KORVO_VERSION_SERVER";
inline constexpr const char* kDefaultVersionServer = "http://www.wendor.example/";
inline constexpr int kVersionTimeoutMs = 5000;
// Address of the published version text on the configured server.
std::string version_url();
// 1 when the fetched text is this version, 2 when it differs, 3 when none.
int32_t compare_version(const std::optional<std::string>& body);

}  // namespace korvo::hosthelp
