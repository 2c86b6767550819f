// The end-to-end tests' client of the WAV-family device and their devhost child process.
#include "sim/devhost_testing/tmx_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"

// Passed to posix_spawn so the devhost child inherits the test's environment.
extern char** environ;

namespace quenbar::devhost::testing {

// The output buffer is sized to outSize and zero-filled, and empty buffers go as null pointers. On
// success the reply is trimmed to the byte count the driver returned; on failure it is emptied,
// and r.error holds what ioControl reported.
Result request(device::DeviceFile& file, std::uint32_t code, const std::vector<std::uint8_t>& in,
               std::uint32_t outSize) {
  Result r;
  r.out.assign(outSize, 0);
  std::uint32_t returned = 0;
  r.ok = file.ioControl(code, in.empty() ? nullptr : in.data(), static_cast<std::uint32_t>(in.size()),
                        r.out.empty() ? nullptr : r.out.data(), outSize, &returned, &r.error);
  r.out.resize(r.ok ? returned : 0);
  return r;
}

Status readStatus(device::DeviceFile& file) {
  Status s;
  // Up to three status reads. A failed or short read ends the loop at once with ok false; only a
  // validity byte of 6 counts as valid here.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto r = request(file, kGetLastStatus, {}, 8);
    if (!r.ok || r.out.size() != 8) return s;
    s.valid = r.out[0];
    s.result = r.out[1];
    if (s.valid == 6) {
      s.ok = true;
      return s;
    }
  }
  return s;
}

// The command, then its status, then optionally a data read of exactly replyBytes followed by a
// second status read. e.result is filled in even when the exchange fails, so callers can tell a
// device refusal from a transport failure.
Exchange exchange(device::DeviceFile& file, std::uint32_t code, const std::vector<std::uint8_t>& in,
                  std::uint32_t replyBytes) {
  Exchange e;
  if (!request(file, code, in).ok) return e;
  auto s = readStatus(file);
  e.result = s.result;
  // A nonzero device result ends the exchange before any data is read.
  if (!s.ok || s.result != 0) return e;
  if (replyBytes) {
    auto r = request(file, kGetDevData, {}, replyBytes);
    if (!r.ok || r.out.size() != replyBytes) return e;
    e.reply = std::move(r.out);
    if (!readStatus(file).ok) return e;
  }
  e.ok = true;
  return e;
}

// Little-endian, for example 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> u32Bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

bool readWholeFile(device::DeviceFile& file, std::uint8_t folder, std::uint16_t number,
                   std::vector<std::uint8_t>& data) {
  data.clear();
  // The file number travels low byte first. The 64-byte reply starts with the file size as a
  // little-endian u32.
  auto target = exchange(file, kSetTargetFile,
                         {folder, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)}, 64);
  if (!target.ok) return false;
  std::uint32_t size = target.reply[0] | (target.reply[1] << 8) | (target.reply[2] << 16) |
                       (static_cast<std::uint32_t>(target.reply[3]) << 24);
  if (!exchange(file, kReadFile, {}, 0).ok) return false;
  // Rounds the size up to 512-byte units, with at least one; for example, 1300 bytes gives 3 units
  // and 0 bytes gives 1.
  std::uint32_t units = std::max<std::uint32_t>(1, (size + 511) / 512);
  while (units > 0) {
    // Reads at most 8 units (4096 bytes) per request; a short reply fails the whole read.
    std::uint32_t n = std::min<std::uint32_t>(units, 8);
    auto r = request(file, kGetFileData, {}, n * 512);
    if (!r.ok || r.out.size() != n * 512) return false;
    data.insert(data.end(), r.out.begin(), r.out.end());
    units -= n;
  }
  if (!readStatus(file).ok) return false;
  // Drops the padding of the last unit, so data holds exactly the size the target reply gave.
  data.resize(size);
  return true;
}

bool waitForDevice(const std::string& name, bool present, std::chrono::milliseconds deadline) {
  return base::waitFor(
      [&] {
        std::uint32_t error = 0;
        // Compares openability with present, so the same call waits for a device either to appear
        // or to go away. It polls every 20 ms.
        return device::DeviceFile::open(name, &error).valid() == present;
      },
      deadline, std::chrono::milliseconds(20));
}

std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

void writeRecorderFolder(const std::filesystem::path& dir,
                         const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& recordings) {
  // The four folders are created even when no recording goes into them.
  for (auto f : {"A", "B", "C", "S"}) std::filesystem::create_directories(dir / f);
  for (const auto& [name, data] : recordings)
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::string> wavRecorderArgs(const std::filesystem::path& dir, const std::filesystem::path& log) {
  return {"--simulate-wav=" + dir.string(), "--no-speech", "--log=" + log.string()};
}

std::filesystem::path devhostPath() {
  // The bin folder beside the executable's own folder.
  return base::executableDir().parent_path() / "bin" / "devhost";
}

DevhostProcess::DevhostProcess(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> all = {devhostPath().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end; dup2 clears close-on-exec on descriptor 1, so
  // the write end survives the exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // devhost blocks its signals itself; a child must not inherit a blocked set from the test.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  if (::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
}

DevhostProcess::~DevhostProcess() {
  // Stops the child before closing the pipe, so the exit is awaited while the read end is still
  // open.
  stop();
  if (out_ >= 0) ::close(out_);
}

void DevhostProcess::signal(int sig) {
  // After stop() sets pid_ to -1, no signal is sent to a process that is already reaped.
  if (pid_ > 0) ::kill(pid_, sig);
}

// Complete lines already buffered are served before any read. A partial line stays in buffered_
// across calls; a last line without a newline is never returned.
bool DevhostProcess::readLine(std::string& line, std::chrono::steady_clock::time_point until) {
  for (;;) {
    auto eol = buffered_.find('\n');
    if (eol != std::string::npos) {
      line = buffered_.substr(0, eol);
      buffered_.erase(0, eol + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    // A timeout or interrupted poll loops back, where the deadline is checked again.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // Zero means the child closed its stdout.
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Lines that do not start with the prefix are consumed and lost; rfind with position 0 matches
// only at the start.
bool DevhostProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  std::string line;
  while (readLine(line, until))
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

bool DevhostProcess::waitUntilServing(const std::vector<std::string>& devices) {
  // The devhost's "ready" line comes first, then each named device must become openable, each with
  // the default deadline.
  if (!waitForLine("ready")) return false;
  for (const auto& name : devices)
    if (!waitForDevice(name, true)) return false;
  return true;
}

int DevhostProcess::stop(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  pid_t r = 0;
  // waitpid with WNOHANG returns 0 while the child runs. Any other result ends the wait, and
  // anything other than this child's pid, or the deadline passing, leads to SIGKILL and a blocking
  // reap.
  if (!base::waitFor([&] { return (r = ::waitpid(pid_, &status, WNOHANG)) != 0; }, deadline) || r != pid_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }
  pid_ = -1;
  // The child's exit code if it exited, or -1 if a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace quenbar::devhost::testing
