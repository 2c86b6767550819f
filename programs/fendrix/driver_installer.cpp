// The installer's steps: the package's ids into the driver's settings and the access rule file.
#include "programs/fendrix/driver_installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/text/message_box.h"
#include "programs/devhost/usb_ids_setting.h"

namespace quenbar::fendrix {
namespace {

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string rightsHint(int error) {
  return (error == EACCES || error == EPERM || error == EROFS)
             ? " (the installer needs administrator rights: run it as root)"
             : "";
}

// Replaces `target` with `text` through a temporary file beside it, so a reader never sees half a
// file; an unchanged file is left as it is.
bool writeFileAtomically(const std::filesystem::path& target, const std::string& text, std::string& error) {
  {
    std::ifstream existing(target, std::ios::binary);
    if (existing) {
      std::ostringstream current;
      current << existing.rdbuf();
      if (current.str() == text) return true;
    }
  }
  const std::filesystem::path temporary = target.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int e = errno;
    error = "cannot write " + target.string() + ": " + std::strerror(e) + rightsHint(e);
    return false;
  }
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int writeError = errno;
  written = (::fsync(fd) == 0) && written;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = written ? errno : writeError;
    ::unlink(temporary.c_str());
    error = "cannot write " + target.string() + ": " + std::strerror(e) + rightsHint(e);
    return false;
  }
  return true;
}

} // namespace

bool readPackage(const std::filesystem::path& file, std::vector<usb::UsbId>& ids, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read the package file " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::string entryError;
    auto entries = usb::parseUsbIdList(line, &entryError);
    if (!entries) {
      error = file.string() + ", line " + std::to_string(number) + ": " + entryError;
      return false;
    }
    for (const usb::UsbId& id : *entries) {
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
  }
  return true;
}

std::string accessRules(const std::vector<usb::UsbId>& ids) {
  std::string text = "# Recorders the WAV-family driver takes: the user's group and the user at the seat may open\n"
                     "# them, and plugging one in starts the user's driver host.\n";
  for (const usb::UsbId& id : ids) {
    text += "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + hex4(id.vendorId) + "\", ATTR{idProduct}==\"" +
            hex4(id.productId) + "\", " + kRuleActions + "\n";
  }
  return text;
}

InstallResult installDriverSettings(const std::vector<usb::UsbId>& ids, const std::filesystem::path& rulesFolder) {
  InstallResult result;
  std::string error;
  // The adds, the read of the whole list and the rule file written from it under the list's lock: an
  // installer or devhost --add-usb-id running at the same time neither loses a pair nor leaves a rule
  // file written from an older list.
  devhost::UsbIdsLock lock;
  if (!lock.held()) {
    result.message = "the driver's settings cannot be locked for the change";
    return result;
  }
  for (const usb::UsbId& id : ids) {
    if (!devhost::addUsbId(id, &error)) {
      result.message = "cannot add " + usb::formatUsbIdList({id}) + " to the driver's settings: " + error;
      return result;
    }
  }
  std::vector<usb::UsbId> all;
  if (!devhost::readUsbIds(all, &error)) {
    result.message = "the driver's settings cannot be read: " + error;
    return result;
  }
  if (all.empty()) {
    result.ok = true;
    result.message = "the package names no recorder ids; nothing to install";
    return result;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(rulesFolder, ec)) {
    result.message = "the device rule folder " + rulesFolder.string() + " does not exist";
    return result;
  }
  if (!writeFileAtomically(rulesFolder / kRulesFile, accessRules(all), error)) {
    result.message = error;
    return result;
  }
  result.ok = true;
  result.message = "installed " + usb::formatUsbIdList(all) + " (driver settings and " +
                   (rulesFolder / kRulesFile).string() + "); plug the recorder in again";
  return result;
}

int RunInstaller(const std::vector<std::string>& args, const std::filesystem::path& ownFolder) {
  std::filesystem::path package = ownFolder / kPackageFile;
  std::filesystem::path rules = kDefaultRulesFolder;
  std::vector<usb::UsbId> ids;
  for (const std::string& arg : args) {
    if (arg.rfind("--package=", 0) == 0) {
      package = arg.substr(10);
    } else if (arg.rfind("--rules-dir=", 0) == 0) {
      rules = arg.substr(12);
    } else if (auto id = usb::parseUsbId(arg)) {
      ids.push_back(*id);
    } else {
      text::showMessageBox("usage: fendrix-install [--package=FILE] [--rules-dir=DIR] [VID:PID...]", kInstallerCaption,
                           text::kMbIconError);
      return 2;
    }
  }
  std::string error;
  if (!readPackage(package, ids, error)) {
    text::showMessageBox(error, kInstallerCaption, text::kMbIconError);
    return 1;
  }
  const InstallResult result = installDriverSettings(ids, rules);
  text::showMessageBox(result.message, kInstallerCaption, result.ok ? text::kMbIconInformation : text::kMbIconError);
  return result.ok ? 0 : 1;
}

} // namespace quenbar::fendrix
