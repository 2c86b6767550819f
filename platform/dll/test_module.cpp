// A module for the library-loading tests: one export that answers a known value.
#include "platform/base/export.h"

QUENBAR_EXPORT int QbTestAdd(int a, int b) {
  return a + b + 1000;
}
