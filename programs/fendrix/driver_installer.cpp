// The installer's steps: the package's ids into the driver's settings and the access rule file.
#include "programs/fendrix/driver_installer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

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
             ? " (the device rule needs administrator rights: run the installer with sudo)"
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

std::uint32_t key(const usb::UsbId& id) {
  return std::uint32_t{id.vendorId} << 16 | id.productId;
}

// Adds the pairs of `more` that `ids` lacks, in their order.
void addNew(std::vector<usb::UsbId>& ids, std::unordered_set<std::uint32_t>& seen,
            const std::vector<usb::UsbId>& more) {
  for (const usb::UsbId& id : more)
    if (seen.insert(key(id)).second) ids.push_back(id);
}

// A list for a message: the pairs themselves when few, else their number.
std::string describeIds(const std::vector<usb::UsbId>& ids) {
  if (ids.size() <= 8) return usb::formatUsbIdList(ids);
  return std::to_string(ids.size()) + " recorder ids";
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The child's turn into `user`: groups, group, user (for good: root cannot be taken back), and the
// environment the user's own programs see, so that the state folders are the user's.
bool becomeUser(const InvokingUser& user, std::string& error) {
  if (::initgroups(user.name.c_str(), user.gid) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
    error = "cannot act as the user " + user.name + ": " + std::strerror(errno);
    return false;
  }
  if (::setuid(0) == 0 || ::geteuid() != user.uid) {
    error = "cannot give up root to act as the user " + user.name;
    return false;
  }
  ::setenv("HOME", user.home.c_str(), 1);
  ::setenv("USER", user.name.c_str(), 1);
  ::setenv("LOGNAME", user.name.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
  // The session's runtime folder, where the user's devhost takes the list's lock; without a session,
  // the private folder the suite falls back to.
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  struct stat st {};
  if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid)
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return true;
}

} // namespace

bool readPackage(const std::filesystem::path& file, std::vector<usb::UsbId>& ids, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read the package file " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  std::unordered_set<std::uint32_t> seen;
  for (const usb::UsbId& id : ids) seen.insert(key(id));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::string entryError;
    auto entries = usb::parseUsbIdList(line, &entryError);
    if (entries) {
      for (const usb::UsbId& id : *entries) {
        if (const std::string why = usb::whyNoRecorderId(id); !why.empty()) {
          entryError = usb::formatUsbIdList({id}) + " refused: " + why;
          entries.reset();
          break;
        }
      }
    }
    if (!entries) {
      error = file.string() + ", line " + std::to_string(number) + ": " + entryError;
      return false;
    }
    addNew(ids, seen, *entries);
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

bool addToDriverSettings(const std::vector<usb::UsbId>& ids, std::vector<usb::UsbId>& all, std::string& error) {
  if (!devhost::addUsbIds(ids, &error)) {
    error = "cannot add " + describeIds(ids) + " to the driver's settings: " + error;
    return false;
  }
  if (!devhost::readUsbIds(all, &error)) {
    error = "the driver's settings cannot be read: " + error;
    return false;
  }
  return true;
}

InstallResult writeAccessRules(const std::vector<usb::UsbId>& all, const std::filesystem::path& rulesFolder) {
  InstallResult result;
  if (all.empty()) {
    result.ok = true;
    result.message = "the package names no recorder ids; nothing to install";
    return result;
  }
  std::vector<usb::UsbId> ruled, left;
  for (const usb::UsbId& id : all) (usb::whyNoRecorderId(id).empty() ? ruled : left).push_back(id);
  std::error_code ec;
  if (!std::filesystem::is_directory(rulesFolder, ec)) {
    result.message = "the device rule folder " + rulesFolder.string() + " does not exist";
    return result;
  }
  std::string error;
  if (!writeFileAtomically(rulesFolder / kRulesFile, accessRules(ruled), error)) {
    result.message = error;
    return result;
  }
  result.ok = true;
  result.message = "installed " + describeIds(ruled) + " (driver settings and " + (rulesFolder / kRulesFile).string() +
                   "); restart the driver host (systemctl --user restart quenbar-devhost) and plug the recorder "
                   "in again";
  if (!left.empty())
    result.message +=
        "; no device rule for " + usb::formatUsbIdList(left) + ": vendor or product id 0 is no recorder's";
  return result;
}

InstallResult installDriverSettings(const std::vector<usb::UsbId>& ids, const std::filesystem::path& rulesFolder) {
  // The adds, the read of the whole list and the rule file written from it under the list's lock: an
  // installer or devhost --add-usb-id running at the same time neither loses a pair nor leaves a rule
  // file written from an older list.
  devhost::UsbIdsLock lock;
  if (!lock.held()) return {false, "the driver's settings cannot be locked for the change"};
  std::vector<usb::UsbId> all;
  std::string error;
  if (!addToDriverSettings(ids, all, error)) return {false, error};
  return writeAccessRules(all, rulesFolder);
}

int readRequest(const std::vector<std::string>& args, const std::filesystem::path& ownFolder, InstallRequest& request,
                std::string& error) {
  request.package = ownFolder / kPackageFile;
  std::unordered_set<std::uint32_t> seen;
  for (const std::string& arg : args) {
    if (arg.rfind("--package=", 0) == 0) {
      request.package = arg.substr(10);
      continue;
    }
    if (arg.rfind("--rules-dir=", 0) == 0) {
      request.rulesFolder = arg.substr(12);
      continue;
    }
    std::string why;
    std::optional<std::vector<usb::UsbId>> ids;
    if (arg.rfind("-", 0) == 0) {
      why = "not an option of the installer";
    } else if ((ids = usb::parseUsbIdList(arg, &why)) && ids->empty()) {
      why = "no VID:PID pair in it";
      ids.reset();
    } else if (ids) {
      for (const usb::UsbId& id : *ids) {
        if (std::string no = usb::whyNoRecorderId(id); !no.empty()) {
          why = usb::formatUsbIdList({id}) + ": " + no;
          ids.reset();
          break;
        }
      }
    }
    if (!ids) {
      error = "the argument " + usb::quotedForMessage(arg) + " is refused: " + why + "\n" + kInstallerUsage;
      return 2;
    }
    addNew(request.ids, seen, *ids);
  }
  if (!readPackage(request.package, request.ids, error)) return 1;
  return 0;
}

int tellOutcome(const RunOutcome& outcome) {
  text::showMessageBox(outcome.message, kInstallerCaption,
                       outcome.code == 0 ? text::kMbIconInformation : text::kMbIconError);
  return outcome.code;
}

int RunInstaller(const std::vector<std::string>& args, const std::filesystem::path& ownFolder) {
  InstallRequest request;
  RunOutcome outcome;
  outcome.code = readRequest(args, ownFolder, request, outcome.message);
  if (outcome.code == 0) {
    const InstallResult result = installDriverSettings(request.ids, request.rulesFolder);
    outcome = {result.ok ? 0 : 1, result.message};
  }
  return tellOutcome(outcome);
}

std::optional<InvokingUser> invokingUser(const std::function<const char*(const char*)>& env, std::string& error) {
  const char* sudoUser = env("SUDO_USER");
  const char* pkexecUid = env("PKEXEC_UID");
  const passwd* entry = nullptr;
  if (sudoUser && *sudoUser) {
    entry = ::getpwnam(sudoUser);
    if (!entry) {
      error = "the invoking user " + usb::quotedForMessage(sudoUser) + " (SUDO_USER) is not in the user database";
      return std::nullopt;
    }
  } else if (pkexecUid && *pkexecUid) {
    unsigned uid = 0;
    const char* end = pkexecUid + std::strlen(pkexecUid);
    auto [at, ec] = std::from_chars(pkexecUid, end, uid);
    if (ec != std::errc() || at != end || !(entry = ::getpwuid(uid))) {
      error = "the invoking user " + usb::quotedForMessage(pkexecUid) + " (PKEXEC_UID) is not in the user database";
      return std::nullopt;
    }
  }
  if (!entry || entry->pw_uid == 0) {
    error = "fendrix-install runs as root only for the user who started it: run it as that user with sudo or "
            "pkexec (the recorder ids go into that user's driver settings, the device rule into the system), "
            "or as root with SUDO_USER naming the user";
    return std::nullopt;
  }
  return InvokingUser{entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
}

InstallResult installForUser(const InstallRequest& request, const InvokingUser& user) {
  int link[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
    return {false, std::string("cannot start the user's part: ") + std::strerror(errno)};
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(link[0]);
    ::close(link[1]);
    return {false, std::string("cannot start the user's part: ") + std::strerror(e)};
  }
  if (child == 0) {
    ::close(link[0]);
    std::string error;
    std::string reply;
    if (!becomeUser(user, error)) {
      reply = "E" + error;
      writeAll(link[1], reply);
      ::_exit(1);
    }
    {
      devhost::UsbIdsLock lock;
      std::vector<usb::UsbId> all;
      if (!lock.held())
        reply = "Ethe driver's settings of " + user.name + " cannot be locked for the change";
      else if (!addToDriverSettings(request.ids, all, error))
        reply = "E" + error;
      else
        reply = "K" + usb::formatUsbIdList(all);
      writeAll(link[1], reply);
      ::shutdown(link[1], SHUT_WR);
      // The lock is held until root has written the rule file (it closes its end then).
      char done;
      while (::read(link[1], &done, 1) < 0 && errno == EINTR) {}
    }
    ::_exit(0);
  }
  ::close(link[1]);
  const std::string reply = readAll(link[0]);
  InstallResult result;
  if (reply.empty()) {
    result.message = "the user's part ended without an answer";
  } else if (reply[0] != 'K') {
    result.message = reply.substr(1);
  } else if (auto all = usb::parseUsbIdList(std::string_view(reply).substr(1), &result.message)) {
    result = writeAccessRules(*all, request.rulesFolder);
    if (result.ok) result.message = "for the user " + user.name + ": " + result.message;
  }
  ::close(link[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  return result;
}

RunOutcome installAsRoot(const std::vector<std::string>& args, const std::filesystem::path& ownFolder,
                         const std::function<const char*(const char*)>& env) {
  RunOutcome outcome;
  const std::optional<InvokingUser> user = invokingUser(env, outcome.message);
  if (!user) return outcome;
  InstallRequest request;
  outcome.code = readRequest(args, ownFolder, request, outcome.message);
  if (outcome.code != 0) return outcome;
  const InstallResult result = installForUser(request, *user);
  return {result.ok ? 0 : 1, result.message};
}

} // namespace quenbar::fendrix
