// Entry point of every test program: each run gets a fresh state root of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string tmpl = (std::filesystem::temp_directory_path() / "quenbar-test-XXXXXX").string();
  char* root = ::mkdtemp(tmpl.data());
  if (!root) return 2;
  ::setenv("QUENBAR_ROOT", root, 1);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!std::getenv("QUENBAR_KEEP_ROOT")) std::filesystem::remove_all(root, ec);
  return rc;
}
