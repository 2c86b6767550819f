// A child for the process tests: writes each argument after the second, each ended by a NUL, to
// the file named by the first argument, then exits with the code given as the second.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 99;
  std::FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 98;
  for (int i = 3; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
  std::fclose(out);
  return std::atoi(argv[2]);
}
