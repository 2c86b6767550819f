// One version: the project's, as CMake knows it, in every program's --version, the man pages, the
// package's control data and changelog, and the installation keys the player's About box shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "programs/quenbar-install/install_keys.h"

namespace quenbar::install {
namespace {

namespace fs = std::filesystem;

// Every check below compares against this single string, which the build supplies.
const std::string kProjectVersion = QUENBAR_PROJECT_VERSION;

// Runs the command through the shell and collects its standard output in chunks of up to 255
// characters. If popen fails the result is empty, so the comparison that uses it fails.
std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SuiteVersion, EveryProgramPageAndKeySaysTheProjectsVersion) {
  const fs::path build = QUENBAR_BUILD_DIR;
  for (const char* program : {"devhost", "vsl", "lookwell", "fendrix", "fendrix-install", "quenbar-install"}) {
    // The output must be exactly the program name, one space, the version and a newline.
    EXPECT_EQ(output("'" + (build / "bin" / program).string() + "' --version"),
              std::string(program) + " " + kProjectVersion + "\n");
    const std::string page = contents(build / "packaging" / (std::string(program) + ".1"));
    EXPECT_NE(page.find("\"quenbar " + kProjectVersion + "\""), std::string::npos) << program << ": " << page;
    // No "@QUENBAR" left in the page means every placeholder was filled in.
    EXPECT_EQ(page.find("@QUENBAR"), std::string::npos) << program;
  }
  EXPECT_NE(contents(build / "CPackConfig.cmake").find("set(CPACK_PACKAGE_VERSION \"" + kProjectVersion + "\")"),
            std::string::npos);
  // rfind at position 0 returns 0 only when the changelog begins with this entry.
  EXPECT_EQ(contents(build / "packaging" / "changelog.Debian").rfind("quenbar (" + kProjectVersion + "-1)", 0), 0u);
  bool versionRow = false;
  for (const InstallRow& row : installRows()) {
    // Only the Install key's Version row is checked; whatever the prefix, its expanded text must
    // be the project version, and versionRow proves that such a row exists.
    if (std::string(row.key) != "SOFTWARE\\Quenbar\\Vossdel\\Install" || std::string(row.value) != "Version") continue;
    EXPECT_EQ(expandRowText(row, "/usr"), kProjectVersion);
    versionRow = true;
  }
  EXPECT_TRUE(versionRow);
}

} // namespace
} // namespace quenbar::install
