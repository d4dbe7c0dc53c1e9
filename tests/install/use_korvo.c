/* Built against an installed korvo: the header and library come from the
 * install prefix. Checks a message text and that no network is loaded. */
#include <stdio.h>
#include <string.h>

#include <korvo.h>

int main(void) {
  const char* msg = ErrorMsg(-10);
  if (strcmp(msg, "Network not loaded") != 0 || NWLoaded() != 0 || NWLoad("") != -31) {
    printf("unexpected: %s %d\n", msg, (int)NWLoaded());
    return 1;
  }
  printf("korvo installed: %s\n", msg);
  return 0;
}
