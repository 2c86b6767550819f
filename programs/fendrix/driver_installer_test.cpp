// The installer: the package file's ids, the driver's settings and the access rule it writes, a
// second run that changes nothing, and its errors.
#include "platform/base/file_contents.h"
#include "programs/fendrix/driver_installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/message_box.h"
#include "programs/devhost/usb_ids_setting.h"

namespace quenbar::fendrix {
namespace {

namespace fs = std::filesystem;

fs::path root() {
  return fs::path(std::getenv("QUENBAR_ROOT"));
}

std::vector<usb::UsbId> settings() {
  std::vector<usb::UsbId> ids;
  EXPECT_TRUE(devhost::readUsbIds(ids));
  return ids;
}

TEST(DriverInstaller, ReadsThePackagesIdsAndNamesAMalformedLine) {
  const fs::path package = root() / "package";
  std::ofstream(package) << "# recorders\n\n0x1234:0x5678   # the first\n1234:5679, 0x1234:0x5678\n";
  std::vector<usb::UsbId> ids;
  std::string error;
  ASSERT_TRUE(readPackage(package, ids, error)) << error;
  EXPECT_EQ(ids, (std::vector<usb::UsbId>{{0x1234, 0x5678}, {0x1234, 0x5679}}));

  std::ofstream(package) << "0x1234:0x5678\n# fine\nnot-an-id\n";
  ids.clear();
  EXPECT_FALSE(readPackage(package, ids, error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  EXPECT_FALSE(readPackage(root() / "missing", ids, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(DriverInstaller, InstallsTheIdsAndTheirRuleAndASecondRunChangesNothing) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  // One id was added by hand before; the installer keeps it and writes a rule for it too.
  ASSERT_TRUE(devhost::addUsbId({0x0abc, 0x0001}));
  const std::vector<usb::UsbId> ids{{0x1234, 0x5678}, {0x1234, 0x5679}};

  InstallResult first = installDriverSettings(ids, rules);
  ASSERT_TRUE(first.ok) << first.message;
  const std::vector<usb::UsbId> all{{0x0abc, 0x0001}, {0x1234, 0x5678}, {0x1234, 0x5679}};
  EXPECT_EQ(settings(), all);
  const std::string rule = base::fileContents(rules / kRulesFile);
  EXPECT_EQ(rule, accessRules(all));
  EXPECT_NE(rule.find("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"5679\", MODE=\"0660\", "
                      "GROUP=\"plugdev\", TAG+=\"uaccess\", TAG+=\"systemd\", "
                      "ENV{SYSTEMD_USER_WANTS}+=\"quenbar-devhost.service\"\n"),
            std::string::npos)
      << rule;

  InstallResult second = installDriverSettings(ids, rules);
  ASSERT_TRUE(second.ok) << second.message;
  EXPECT_EQ(settings(), all);
  EXPECT_EQ(base::fileContents(rules / kRulesFile), rule);
  EXPECT_EQ(std::distance(fs::directory_iterator(rules), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST(DriverInstaller, NoIdsWritesNothingAndAnUnusableRuleFolderIsAClearError) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  InstallResult none = installDriverSettings({}, rules);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(fs::is_empty(rules));

  InstallResult missing = installDriverSettings({{0x1234, 0x5678}}, root() / "no-such-folder");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("no-such-folder"), std::string::npos) << missing.message;

  // A rule file that cannot be replaced (here a folder stands in its place).
  fs::create_directories(rules / kRulesFile / "x");
  InstallResult blocked = installDriverSettings({{0x1234, 0x5678}}, rules);
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.message.find("cannot write"), std::string::npos) << blocked.message;
  EXPECT_FALSE(fs::exists(rules / (std::string(kRulesFile) + ".tmp")));
}

TEST(DriverInstaller, ARunTellsItsOutcomeInAMessageBox) {
  const fs::path own = root() / "own";
  const fs::path rules = root() / "rules";
  fs::create_directories(own);
  fs::create_directories(rules);
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  struct Case {
    const char* package; // nullptr: no package file
    std::vector<std::string> args;
    int code;
    const char* text;
    unsigned style;
  } cases[] = {
      {"# no ids yet\n", {}, 0, "nothing to install", text::kMbIconInformation},
      {nullptr, {}, 1, kPackageFile, text::kMbIconError},
      {"0x1234:0x5678\n", {"--rules-dir=" + rules.string()}, 0, "1234", text::kMbIconInformation},
      {"", {"--bogus"}, 2, "usage", text::kMbIconError},
  };
  for (const Case& c : cases) {
    fs::remove(own / kPackageFile);
    if (c.package) std::ofstream(own / kPackageFile) << c.package;
    const std::size_t before = boxes.count();
    EXPECT_EQ(RunInstaller(c.args, own), c.code) << c.text;
    ASSERT_EQ(boxes.count(), before + 1) << c.text;
    EXPECT_NE(boxes.boxes().back().text.find(c.text), std::string::npos) << boxes.boxes().back().text;
    EXPECT_EQ(boxes.boxes().back().caption, kInstallerCaption);
    EXPECT_EQ(boxes.boxes().back().style, c.style) << c.text;
  }
}

} // namespace
} // namespace quenbar::fendrix
