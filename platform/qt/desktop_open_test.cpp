// Opening a page with the desktop's program: xdg-open's exit status tells whether a program took
// the page (a stand-in xdg-open on the search path plays the desktop).
#include "platform/qt/desktop_open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/qt/qt_test_app.h"

namespace quenbar::qt {
namespace {

namespace fs = std::filesystem;

class DesktopOpenTest : public ::testing::Test {
protected:
  void SetUp() override {
    testing::testApp();
    dir = fs::temp_directory_path() / ("desktop_open_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(dir);
  }
  // xdg-open that notes the page it was given and exits with `code`.
  void desktopAnswers(int code) {
    const fs::path script = dir / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << (dir / "asked").string() << "'\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string asked() {
    std::ifstream in(dir / "asked");
    std::string line;
    std::getline(in, line);
    return line;
  }

  fs::path dir;
  std::string oldPath;
};

TEST_F(DesktopOpenTest, NoProgramForThePageIsReported) {
  desktopAnswers(3); // xdg-open: no program found
  bool failed = false;
  openWithDesktop(QUrl::fromLocalFile("/opt/help/VSL.html"), [&] { failed = true; });
  EXPECT_TRUE(testing::processEventsUntil([&] { return failed; }));
  EXPECT_EQ(asked(), "file:///opt/help/VSL.html");
}

TEST_F(DesktopOpenTest, APageTakenIsNotReported) {
  desktopAnswers(0);
  bool failed = false;
  QUrl url = QUrl::fromLocalFile("/opt/help/VSL.html");
  url.setFragment("1002");
  openWithDesktop(url, [&] { failed = true; });
  EXPECT_TRUE(testing::processEventsUntil([&] { return !asked().empty(); }));
  testing::processEventsUntil([] { return false; }, 300);
  EXPECT_FALSE(failed);
  EXPECT_EQ(asked(), "file:///opt/help/VSL.html#1002") << "the topic travels with the page";
}

} // namespace
} // namespace quenbar::qt
