// The installer's steps: the package's ids into the driver's settings and the access rule file.
#include "programs/fendrix/driver_installer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "platform/keys/key.h"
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

int (*gSync)(int fd) = &::fsync;

bool readWhole(int fd, std::string& text) {
  text.clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Replaces `name` in the open folder `dir` (the folder `folder`) with `text` through a temporary
// file beside it, so a reader never sees half a file, and syncs the file and then the folder, so
// that the new file is on the disk when this returns; an unchanged file is left as it is.
bool writeFileAtomically(int dir, const std::filesystem::path& folder, const std::string& name, const std::string& text,
                         const std::string& current, std::string& error) {
  const std::filesystem::path target = folder / name;
  if (current == text) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return true;
  }
  const std::string temporary = name + ".tmp";
  const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int e = errno;
    error = "cannot write " + target.string() + ": " + std::strerror(e) + rightsHint(e);
    return false;
  }
  std::size_t done = 0;
  int e = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      e = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (e == 0 && gSync(fd) != 0) e = errno;
  ::close(fd);
  if (e == 0 && ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    error = "cannot write " + target.string() + ": " + std::strerror(e) + rightsHint(e);
    return false;
  }
  // The rename lives in the folder: without this a power cut may leave the old file, or none.
  if (gSync(dir) != 0) {
    error = "cannot write " + target.string() + " to the disk: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The system's rule folder, made (with /etc/udev when that is missing too) as the caller's own,
// mode 0755, when it does not exist: a system without udev's folders yet gets its rule all the same.
bool makeSystemRulesFolder(const std::filesystem::path& folder, std::string& error) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) == 0) {
      ::chmod(it->c_str(), 0755); // whatever the umask took away
    } else if (errno != EEXIST) {
      const int e = errno;
      error = "cannot make the device rule folder " + it->string() + ": " + std::strerror(e) + rightsHint(e);
      return false;
    }
  }
  return true;
}

// The pair of a line of the rule file's own form (as accessRules writes it, lower-case hex, whatever
// actions follow).
std::optional<usb::UsbId> ruledId(std::string_view line) {
  constexpr std::string_view kVendor = "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"";
  constexpr std::string_view kProduct = "\", ATTR{idProduct}==\"";
  if (line.substr(0, kVendor.size()) != kVendor) return std::nullopt;
  line.remove_prefix(kVendor.size());
  const auto hex = [&](std::uint16_t& value) {
    if (line.size() < 4) return false;
    for (char c : line.substr(0, 4))
      if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    std::from_chars(line.data(), line.data() + 4, value, 16);
    line.remove_prefix(4);
    return true;
  };
  usb::UsbId id;
  if (!hex(id.vendorId) || line.substr(0, kProduct.size()) != kProduct) return std::nullopt;
  line.remove_prefix(kProduct.size());
  if (!hex(id.productId) || line.substr(0, 1) != "\"") return std::nullopt;
  return id;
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

// A message of the other side up to its closing NUL (without it), or up to the end of the stream.
std::string readUntilNul(int fd) {
  std::string text;
  char buffer[65536];
  while (text.empty() || text.back() != '\0') {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  text.pop_back();
  return text;
}

// The child's turn into `user`: groups, group, user (for good: root cannot be taken back), and the
// environment the user's own programs see, so that the state folders are the user's. A runtime
// folder it had to make for the length of the child is named in `madeRuntime`, for
// removeMadeRuntime.
bool becomeUser(const InvokingUser& user, std::filesystem::path& madeRuntime, std::string& error) {
  madeRuntime.clear();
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
  // The session's runtime folder, where the user's devhost takes the list's lock.
  const std::string session = "/run/user/" + std::to_string(user.uid);
  struct stat st {};
  if (::stat(session.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid) {
    ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    return true;
  }
  const char* root = std::getenv("QUENBAR_ROOT");
  if (root && *root) return true;
  // Without a session the user's programs share the suite's fallback folder; when there is none, no
  // program of the user runs there now, and the installer must not leave one behind (a package
  // purge cannot find it): a folder of its own, removed when it is done.
  const std::string fallback = "/tmp/quenbar-" + std::to_string(user.uid);
  if (::lstat(fallback.c_str(), &st) == 0) return true;
  std::string made = "/tmp/quenbar-install-" + std::to_string(user.uid) + "-XXXXXX";
  if (!::mkdtemp(made.data())) {
    error = "cannot make a runtime folder for the user " + user.name + ": " + std::strerror(errno);
    return false;
  }
  madeRuntime = made;
  ::setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
  return true;
}

void removeMadeRuntime(const std::filesystem::path& made) {
  if (made.empty()) return;
  keys::closeHives(); // its volatile hive file lies there
  std::error_code ec;
  std::filesystem::remove_all(made, ec);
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
  std::string text = "# Recorders the WAV-family driver takes, as every user's driver setup (fendrix-install) added\n"
                     "# them: the user's group and the user at the seat may open them, and plugging one in starts\n"
                     "# the user's driver host.\n";
  for (const usb::UsbId& id : ids) {
    text += "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + hex4(id.vendorId) + "\", ATTR{idProduct}==\"" +
            hex4(id.productId) + "\", " + kRuleActions + "\n";
  }
  return text;
}

bool settingsWithIds(const std::vector<usb::UsbId>& ids, std::vector<usb::UsbId>& all, std::string& error) {
  if (!devhost::readUsbIds(all, &error)) {
    error = "the driver's settings cannot be read: " + error;
    return false;
  }
  std::unordered_set<std::uint32_t> seen;
  for (const usb::UsbId& id : all) seen.insert(key(id));
  addNew(all, seen, ids);
  return true;
}

bool addToDriverSettings(const std::vector<usb::UsbId>& ids, std::string& error) {
  if (!devhost::addUsbIds(ids, &error)) {
    error = "cannot add " + describeIds(ids) + " to the driver's settings: " + error;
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
  std::string error;
  if (!std::filesystem::is_directory(rulesFolder, ec)) {
    if (rulesFolder != kDefaultRulesFolder) {
      result.message = "the device rule folder " + rulesFolder.string() + " does not exist";
      return result;
    }
    if (!makeSystemRulesFolder(rulesFolder, error)) {
      result.message = error;
      return result;
    }
  }
  const std::filesystem::path target = rulesFolder / kRulesFile;
  const int dir = ::open(rulesFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    const int e = errno;
    result.message = "cannot write " + target.string() + ": " + std::strerror(e) + rightsHint(e);
    return result;
  }
  // Every user's install writes this one file: under the lock, each keeps the lines the file holds
  // and adds its own. The lock file is the writer's own (mode 0600), so no one else can hold it.
  const int lock = ::openat(dir, kRulesLockFile, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  int e = lock < 0 ? errno : 0;
  while (e == 0 && ::flock(lock, LOCK_EX) != 0)
    if (errno != EINTR) e = errno;
  std::string current;
  if (e == 0) {
    const int existing = ::openat(dir, kRulesFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (existing < 0 && errno != ENOENT && errno != ELOOP)
      e = errno;
    else if (existing >= 0 && (::fstat(existing, &st) != 0 || (S_ISREG(st.st_mode) && !readWhole(existing, current))))
      e = errno;
    if (existing >= 0) ::close(existing);
  }
  if (e != 0) {
    if (lock >= 0) ::close(lock);
    ::close(dir);
    result.message = "cannot write " + target.string() + ": " + std::strerror(e) + rightsHint(e);
    return result;
  }
  // The file's own lines keep their ids (their actions become today's); its comments are written
  // anew; any other line (one added by hand) stays as it is, after them.
  std::vector<usb::UsbId> kept;
  std::unordered_set<std::uint32_t> seen;
  std::string others;
  std::istringstream lines(current);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (const std::optional<usb::UsbId> id = ruledId(line)) {
      if (!usb::whyNoRecorderId(*id).empty())
        left.push_back(*id);
      else if (seen.insert(key(*id)).second)
        kept.push_back(*id);
    } else {
      others += line + "\n";
    }
  }
  addNew(kept, seen, ruled);
  const bool written = writeFileAtomically(dir, rulesFolder, kRulesFile, accessRules(kept) + others, current, error);
  ::close(lock);
  ::close(dir);
  if (!written) {
    result.message = error;
    return result;
  }
  result.ok = true;
  result.message = "installed " + describeIds(ruled) + " (driver settings and " + target.string() +
                   "); restart the driver host (systemctl --user restart quenbar-devhost) and plug the recorder "
                   "in again";
  if (!left.empty())
    result.message +=
        "; no device rule for " + usb::formatUsbIdList(left) + ": vendor or product id 0 is no recorder's";
  return result;
}

InstallResult installDriverSettings(const std::vector<usb::UsbId>& ids, const std::filesystem::path& rulesFolder) {
  // The read of the whole list, the rule file written from it and the adds under the list's lock: an
  // installer or devhost --add-usb-id running at the same time neither loses a pair nor leaves a rule
  // file written from an older list. The rule comes first: ids whose rule cannot be written are not
  // stored.
  devhost::UsbIdsLock lock;
  if (!lock.held()) return {false, "the driver's settings cannot be locked for the change"};
  std::vector<usb::UsbId> all;
  std::string error;
  if (!settingsWithIds(ids, all, error)) return {false, error};
  InstallResult result = writeAccessRules(all, rulesFolder);
  if (result.ok && !addToDriverSettings(ids, error)) result = {false, error + " (their device rule is written)"};
  return result;
}

int parseRequest(const std::vector<std::string>& args, const std::filesystem::path& ownFolder, InstallRequest& request,
                 std::string& error) {
  request.package = ownFolder / kPackageFile;
  std::unordered_set<std::uint32_t> seen;
  for (const std::string& arg : args) {
    if (arg.rfind("--package=", 0) == 0) {
      request.package = arg.substr(10);
      request.packageNamed = true;
      continue;
    }
    if (arg.rfind("--rules-dir=", 0) == 0) {
      request.rulesFolder = arg.substr(12);
      request.rulesFolderNamed = true;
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
  return 0;
}

int readRequest(const std::vector<std::string>& args, const std::filesystem::path& ownFolder, InstallRequest& request,
                std::string& error) {
  if (const int code = parseRequest(args, ownFolder, request, error); code != 0) return code;
  if (!readPackage(request.package, request.ids, error)) return 1;
  return 0;
}

void setSyncForTest(int (*sync)(int fd)) {
  gSync = sync ? sync : &::fsync;
}

int tellOutcome(const RunOutcome& outcome) {
  text::showMessageBox(outcome.message, kInstallerCaption,
                       outcome.code == 0 ? text::kMbIconInformation : text::kMbIconError);
  return outcome.code;
}

int RunInstaller(const std::vector<std::string>& args, const std::filesystem::path& ownFolder) {
  // What it reports as installed must be on the disk when it says so.
  keys::setDurableWrites(true);
  InstallRequest request;
  RunOutcome outcome;
  outcome.code = readRequest(args, ownFolder, request, outcome.message);
  if (outcome.code == 0) {
    const InstallResult result = installDriverSettings(request.ids, request.rulesFolder);
    outcome = {result.ok ? 0 : 1, result.message, std::nullopt};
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
    std::filesystem::path madeRuntime;
    if (!becomeUser(user, madeRuntime, error)) {
      reply = "E" + error;
      writeAll(link[1], reply + '\0');
      ::_exit(1);
    }
    {
      keys::setDurableWrites(true); // the ids are on the disk before root says installed
      std::vector<usb::UsbId> ids = request.ids;
      std::optional<devhost::UsbIdsLock> lock;
      std::vector<usb::UsbId> all;
      // A package file the user named is read with the user's rights, never root's.
      if (request.packageNamed && !readPackage(request.package, ids, error))
        reply = "E" + error;
      else if (!lock.emplace().held())
        reply = "Ethe driver's settings of " + user.name + " cannot be locked for the change";
      else if (!settingsWithIds(ids, all, error))
        reply = "E" + error;
      else
        reply = "K" + usb::formatUsbIdList(all);
      writeAll(link[1], reply + '\0');
      // The list's lock is held while root writes the rule file; the ids are stored once root says
      // it is written, and never when root fails (it closes its end then).
      char written = 0;
      ssize_t n;
      while ((n = ::read(link[1], &written, 1)) < 0 && errno == EINTR) {}
      if (reply[0] == 'K' && n == 1 && written == 'W')
        writeAll(link[1], addToDriverSettings(ids, error) ? std::string("K") : "E" + error);
      ::shutdown(link[1], SHUT_WR);
    }
    removeMadeRuntime(madeRuntime);
    ::_exit(0);
  }
  ::close(link[1]);
  const std::string reply = readUntilNul(link[0]);
  InstallResult result;
  if (reply.empty()) {
    result.message = "the user's part ended without an answer";
  } else if (reply[0] != 'K') {
    result.message = reply.substr(1);
  } else if (auto all = usb::parseUsbIdList(std::string_view(reply).substr(1), &result.message)) {
    result = writeAccessRules(*all, request.rulesFolder);
    if (result.ok && ::send(link[0], "W", 1, MSG_NOSIGNAL) != 1)
      result = {false, "the user's part ended without an answer"};
    if (result.ok) {
      const std::string stored = readAll(link[0]);
      if (stored != "K")
        result = {false, (stored.empty() ? std::string("the user's part ended without an answer") : stored.substr(1)) +
                             " (their device rule is written)"};
    }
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
  outcome.user = invokingUser(env, outcome.message);
  if (!outcome.user) return outcome;
  // Root acts on no path the user names: the rule folder is the system's, and a package file the
  // user names is read by the user's part, so no message shows what only root may read.
  InstallRequest request;
  outcome.code = parseRequest(args, ownFolder, request, outcome.message);
  if (outcome.code != 0) return outcome;
  if (request.rulesFolderNamed) {
    outcome.code = 2;
    outcome.message = "the argument " + usb::quotedForMessage("--rules-dir=" + request.rulesFolder.string()) +
                      " is refused: run as root for a user, the installer writes the device rule only into " +
                      kDefaultRulesFolder + "\n" + kInstallerUsage;
    return outcome;
  }
  request.rulesFolder = kDefaultRulesFolder;
  if (!request.packageNamed && !readPackage(request.package, request.ids, outcome.message)) {
    outcome.code = 1;
    return outcome;
  }
  const InstallResult result = installForUser(request, *outcome.user);
  outcome.code = result.ok ? 0 : 1;
  outcome.message = result.message;
  return outcome;
}

int tellOutcomeAsUser(const RunOutcome& outcome, const std::function<int(const RunOutcome&)>& tell) {
  if (!outcome.user) return tell(outcome);
  const pid_t child = ::fork();
  if (child == 0) {
    std::filesystem::path madeRuntime;
    std::string error;
    if (!becomeUser(*outcome.user, madeRuntime, error)) {
      std::fprintf(stderr, "fendrix-install: %s\n", error.c_str());
      ::_exit(1);
    }
    tell(outcome);
    removeMadeRuntime(madeRuntime);
    ::_exit(0);
  }
  int status = 0;
  if (child > 0)
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  // A user's part that could not tell it (no display it may open, say) leaves it to standard error.
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "fendrix-install: %s\n", outcome.message.c_str());
  return outcome.code;
}

} // namespace quenbar::fendrix
