// Helpers of the GIS output tests: a layer written through every code path,
// and the outside reader that checks it.
#pragma once
#include <cstdio>
#include <string>

#include "gisout/gis_writer.h"
#include "test_support.h"

namespace korvo::test {

// Output of a shell command (stdout and stderr).
inline std::string run(const std::string& cmd) { return command_output(cmd + " 2>&1"); }

inline bool have_ogrinfo() { return run("command -v ogrinfo").find("ogrinfo") != std::string::npos; }
inline std::string ogrinfo(const std::string& path) { return run("ogrinfo -ro -al '" + path + "'"); }
inline bool well_formed_xml(const std::string& path) {
  return run("python3 -c 'import xml.dom.minidom,sys; xml.dom.minidom.parse(sys.argv[1]); print(\"XMLOK\")' '" +
             path + "'")
             .find("XMLOK") != std::string::npos;
}

// A section from a list of coordinates x0, y0, x1, y1, ...
inline TSegments section(std::initializer_list<double> xy) {
  TSegments s;
  for (auto it = xy.begin(); it != xy.end(); it += 2) s.add(*it, *(it + 1));
  return s;
}

// The fields of every type.
inline void declare_all_fields(TGISWrite& w) {
  w.AddField("Name", fld_Char, 30, 0);
  w.AddField("Count", fld_Integer, 0, 0);
  w.AddField("Small", fld_SmallInt, 0, 0);
  w.AddField("Amount", fld_Decimal, 10, 2);
  w.AddField("Ratio", fld_Float, 0, 0);
  w.AddField("Day", fld_Date, 0, 0);
  w.AddField("Flag", fld_Logical, 0, 0);
}

// "Bahnhofstraße" in the host's 8-bit code page, with an embedded quote and comma.
inline const char* kStreet = "\"Bahnhofstra\xDF" "e, \"\"Nord\"\"\"";
inline std::string values_row(int i) {
  return std::string(i == 1 ? kStreet : "\"Plain & <simple>\"") + "," + std::to_string(11 * i) + "," +
         std::to_string(i) + "," + (i == 1 ? "1234.5" : "-7.25") + "," + (i == 1 ? "0.25" : "1E-7") + "," +
         (i == 1 ? "20240131" : "19991231") + "," + (i == 1 ? "T" : "F");
}

}  // namespace korvo::test
