/*
 * Checks the DLL's error-message lookups and its directory and GIS-format settings; each test
 * returns without checks when an export cannot be resolved.
 */
#include <cstring>

#include "host.h"

HOST_TEST(error_messages) {
  KV(const char*, ErrorMsg, int32_t);
  KV(void, ErrorMsgVB, int32_t, char*, int32_t);
  if (!ErrorMsg || !ErrorMsgVB) return;
  HOST_CHECK(std::strcmp(ErrorMsg(-10), "Network not loaded") == 0);
  HOST_CHECK(std::strcmp(ErrorMsg(-9), "Not defined") == 0);
  char buf[16];
  // Filling with 'x' first means the strcmp passes only if ErrorMsgVB wrote the seven characters
  // and the terminator itself.
  std::memset(buf, 'x', sizeof buf);
  ErrorMsgVB(-10, buf, 7);
  HOST_CHECK(std::strcmp(buf, "Network") == 0);
}

HOST_TEST(directory_and_format) {
  KV(void, SetDirectory, const char*);
  KV(void, SetGISFormat, int32_t);
  KV(int32_t, GetGISFormat);
  if (!SetDirectory || !SetGISFormat || !GetGISFormat) return;
  SetDirectory("  C:\\net  ");
  HOST_CHECK(GetGISFormat() == 2);
  SetGISFormat(6);
  HOST_CHECK(GetGISFormat() == 6);
  SetGISFormat(5);
  HOST_CHECK(GetGISFormat() == 6);
  SetGISFormat(2);
}
