// Test helper: writes COUNT values named PREFIX0.. into HKCU\Software\Quenbar\Shared, one
// transaction each, as one of several processes writing at once. Exits 0 when every write succeeded.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keys/key.h"

int main(int argc, char** argv) {
  using namespace quenbar::keys;
  if (argc != 3) {
    std::fprintf(stderr, "usage: keys_writer PREFIX COUNT\n");
    return 2;
  }
  std::string prefix = argv[1];
  int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    Key key;
    Status s = createKey(Hive::CurrentUser, "Software\\Quenbar\\Shared", Access::Write, key);
    if (s == kErrorSuccess) s = key.setDword(prefix + std::to_string(i), static_cast<std::uint32_t>(i));
    if (s != kErrorSuccess) {
      std::fprintf(stderr, "keys_writer %s: write %d failed with %u\n", prefix.c_str(), i, s);
      return 1;
    }
  }
  return 0;
}
