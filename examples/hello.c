/* Smallest host: calls a few exports through the public header. */
#include <stdio.h>

#include "korvo.h"

int main(void) {
  SetDirectory("  /tmp/network  ");
  SetGISFormat(6);
  printf("korvo: GIS format %d, ErrorMsg(-10) = \"%s\"\n", (int)GetGISFormat(), ErrorMsg(-10));
  return 0;
}
