// End-to-end: devhost runs TMXUSB over simulated WAV-family recorders in a child process, and
// clients in this process (and a second client process) use "\\.\TMX0" as the access library does,
// or misbehave as it never would.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/base/file_contents.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/device/nt_status.h"
#include "platform/device/socket_link.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::devhost::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A content folder: A holds a 10-unit and a 2-unit recording, B one, C none, S one.
struct Content {
  fs::path dir = base::lastingDir() / "recorder";
  std::vector<std::uint8_t> a1 = randomBytes(5000, 1), a2 = randomBytes(600, 2), b1 = randomBytes(1200, 3),
                            s1 = randomBytes(512, 4);
  Content() { writeRecorderFolder(dir, {{"A/001.raw", a1}, {"A/002.raw", a2}, {"B/001.raw", b1}, {"S/001.raw", s1}}); }
};

class DevhostE2e : public ::testing::Test {
protected:
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = wavRecorderArgs(content.dir, base::lastingDir() / "devhost.log");
    std::ofstream(faultFile) << ""; // no fault an earlier test left behind
    args.push_back("--faults=" + faultFile.string());
    args.insert(args.end(), extra.begin(), extra.end());
    host = std::make_unique<DevhostProcess>(args);
    ASSERT_TRUE(host->started());
    ASSERT_TRUE(host->waitUntilServing({"\\\\.\\TMX0"}));
  }
  void setFaults(const std::string& text) {
    std::ofstream(faultFile) << text;
    host->signal(SIGHUP);
    ASSERT_TRUE(host->waitForLine("faults applied"));
  }
  device::DeviceFile open(const char* name = "\\\\.\\TMX0") {
    std::uint32_t error = 0;
    auto f = device::DeviceFile::open(name, &error);
    EXPECT_TRUE(f.valid()) << name << " error " << error;
    return f;
  }
  void TearDown() override {
    if (host) {
      EXPECT_EQ(host->stop(), 0) << "devhost did not end cleanly";
    }
  }

  Content content;
  fs::path faultFile = base::lastingDir() / "faults.txt";
  std::unique_ptr<DevhostProcess> host;
};

std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST_F(DevhostE2e, EveryRequestAgainstTheSimulator) {
  start();
  auto f = open();
  EXPECT_TRUE(exchange(f, kConectConfirm, {}, 0).ok);

  auto info = exchange(f, kGetDeviceInfo, {}, 64);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(std::string(info.reply.begin(), info.reply.begin() + 8), "TMX-SIM1");

  // Listings of every folder: counts and the records' numbers, then "no file" past the end.
  const std::size_t expected[] = {2, 1, 0, 1};
  for (std::uint32_t folder = 1; folder <= 4; ++folder) {
    auto count = exchange(f, kGetFileNum, u32Bytes(folder), 64);
    ASSERT_TRUE(count.ok) << folder;
    EXPECT_EQ(u16(count.reply, 0), expected[folder - 1]) << folder;
    std::vector<std::uint16_t> numbers;
    for (auto code = kVoiceFileInfoFirst;; code = kVoiceFileInfoNext) {
      auto record = exchange(f, code, u32Bytes(folder), 384); // 363 bytes, padded to 64s
      if (!record.ok) {
        EXPECT_EQ(record.result, 1) << "end of list in folder " << folder;
        break;
      }
      numbers.push_back(u16(record.reply, 10));
      ASSERT_LE(numbers.size(), 10u);
    }
    EXPECT_EQ(numbers.size(), expected[folder - 1]) << folder;
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], i + 1);
  }

  // A multi-unit recording arrives as the simulator holds it; the last unit shows in the driver status.
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(readWholeFile(f, 1, 1, data));
  EXPECT_EQ(data, content.a1);
  auto driverStatus = request(f, kGetDriverStatus, {}, 1);
  ASSERT_TRUE(driverStatus.ok);
  EXPECT_EQ(driverStatus.out, std::vector<std::uint8_t>{0x80});
  ASSERT_TRUE(readWholeFile(f, 4, 1, data));
  EXPECT_EQ(data, content.s1);

  // One flipped data bit is corrected; two in one half fail the read (no data, status 0xFF).
  setFaults("flip 1 300 5\n");
  ASSERT_TRUE(readWholeFile(f, 1, 2, data));
  EXPECT_EQ(data, content.a2);
  setFaults("flip 0 102 3\nflip 0 103 1\n");
  ASSERT_TRUE(exchange(f, kSetTargetFile, {1, 2, 0}, 64).ok);
  ASSERT_TRUE(exchange(f, kReadFile, {}, 0).ok);
  auto damaged = request(f, kGetFileData, {}, 1024);
  ASSERT_TRUE(damaged.ok);
  EXPECT_TRUE(damaged.out.empty());
  EXPECT_EQ(request(f, kGetDriverStatus, {}, 1).out, std::vector<std::uint8_t>{0xFF});
  readStatus(f);

  // Delete, clock and free space.
  ASSERT_TRUE(exchange(f, kDeleteFile, {2, 1, 0, 0xB8, 0x0B}, 0).ok);
  EXPECT_EQ(u16(exchange(f, kGetFileNum, u32Bytes(2), 64).reply, 0), 0);
  std::string clock = "260305140709";
  EXPECT_TRUE(exchange(f, kSetPcTime, std::vector<std::uint8_t>(clock.begin(), clock.end()), 0).ok);
  auto space = exchange(f, kGetDeviceFreeSpace, {}, 64);
  ASSERT_TRUE(space.ok);
  EXPECT_EQ(space.reply[0] | (space.reply[1] << 8) | (space.reply[2] << 16) | (space.reply[3] << 24), 32 << 20);

  // Bad input gets the driver's status and changes nothing.
  struct Bad {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::uint32_t out;
    std::uint32_t error;
  } bad[] = {
      {kGetFileNum, {1, 0, 0}, 0, device::kErrorInvalidParameter},
      {kGetFileNum, u32Bytes(5), 0, device::kErrorInvalidParameter},
      {kGetFileNum, u32Bytes(0), 0, device::kErrorInvalidParameter},
      {kSetTargetFile, {1, 1, 0, 0}, 0, device::kErrorInvalidParameter},
      {kSetPcTime, {'1', '2'}, 0, device::kErrorInvalidParameter},
      {kGetFileData, {}, 100, device::kErrorInvalidParameter},
      {kGetFileData, {}, 4608, device::kErrorInvalidParameter},
      {kGetLastStatus, {}, 4, device::kErrorInvalidParameter},
      {kGetDriverStatus, {}, 2, device::kErrorInvalidParameter},
      {tmxCode(0x828), {}, 0, device::kErrorInvalidFunction}, // the debug code
      {tmxCode(0x900), {}, 0, device::kErrorInvalidFunction},
  };
  for (auto& b : bad) {
    auto r = request(f, b.code, b.in, b.out);
    EXPECT_FALSE(r.ok) << std::hex << b.code;
    EXPECT_EQ(r.error, b.error) << std::hex << b.code;
  }
  EXPECT_TRUE(exchange(f, kGetDeviceInfo, {}, 64).ok);

  // The recording stream: blocks at the recorder's pace, other work refused while it runs, the
  // stop ends it and later fetches say "ended".
  ASSERT_TRUE(exchange(f, kStartRecording, {0, 0, 0}, 0).ok);
  ASSERT_TRUE(request(f, kStartStream).ok);
  std::vector<std::vector<std::uint8_t>> blocks;
  std::string fault;
  auto begin = std::chrono::steady_clock::now();
  base::waitFor(
      "eight blocks of the stream",
      [&] {
        auto r = request(f, kGetRecordingData, {}, 516);
        const std::uint32_t word = r.ok && r.out.size() == 516u ? r.out[0] | (r.out[1] << 8) : 0;
        if (word == 14)
          blocks.emplace_back(r.out.begin() + 4, r.out.end());
        else if (word != 13)
          fault = r.ok ? "answer " + std::to_string(word) + ", " + std::to_string(r.out.size()) + " bytes" : "failed";
        return blocks.size() == 8 || !fault.empty();
      },
      [&] { return std::to_string(blocks.size()) + " blocks"; });
  auto elapsed = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(fault, "");
  ASSERT_EQ(blocks.size(), 8u);
  EXPECT_GE(elapsed, 7 * 130ms * 8 / 10) << "blocks came faster than the recorder records";
  EXPECT_EQ(blocks[0], std::vector<std::uint8_t>(content.a1.begin(), content.a1.begin() + 512));
  auto busy = request(f, kGetFileNum, u32Bytes(1));
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.error, device::kErrorBusy);
  ASSERT_TRUE(request(f, kStop).ok);
  auto after = request(f, kGetRecordingData, {}, 516);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.out[0], 4);
  EXPECT_TRUE(exchange(f, kGetDeviceInfo, {}, 64).ok) << "the recorder works again after the stream";
}

// The test's top-level window, which the device-change broadcast reaches.
class Watcher {
public:
  Watcher() {
    window = win::createWindow(
        [this](win::WindowHandle, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
          if (msg == win::WM_DEVICECHANGE && wParam == win::DBT_DEVNODES_CHANGED) ++changes;
          return 0;
        },
        {true, "DevhostE2eWatcher", "watcher"});
  }
  ~Watcher() { win::destroyWindow(window); }
  // Pumps this thread's messages until `count` changes have come.
  bool waitChanges(int count) {
    return base::waitFor([&] { return changes >= count; }, base::kWaitLimit,
                         [] {
                           win::Message m;
                           if (win::getMessageFor(m, 100ms)) win::dispatchMessage(m);
                         });
  }
  win::WindowHandle window = win::kNoWindow;
  int changes = 0;
};

int openFds(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

TEST_F(DevhostE2e, SecondRecorderUnplugMidReadAndPlugInAgain) {
  Watcher watcher;
  ASSERT_NE(watcher.window, win::kNoWindow);
  start();
  auto f = open();
  ASSERT_TRUE(exchange(f, kGetDeviceInfo, {}, 64).ok);
  int fdsWithOne = openFds(host->pid());

  // A second recorder is served as TMX1 and announced.
  int seen = watcher.changes;
  host->signal(SIGUSR1);
  ASSERT_TRUE(host->waitForLine("serving TMX1"));
  ASSERT_TRUE(watcher.waitChanges(seen + 1));
  {
    auto f1 = open("\\\\.\\TMX1");
    EXPECT_TRUE(exchange(f1, kGetDeviceInfo, {}, 64).ok);
  }
  host->signal(SIGUSR2);
  ASSERT_TRUE(host->waitForLine("withdrawn TMX1"));
  ASSERT_TRUE(watcher.waitChanges(seen + 2));

  // Unplugged while a file read waits for the recorder's data: the read fails, the name goes.
  ASSERT_TRUE(exchange(f, kSetTargetFile, {1, 1, 0}, 64).ok);
  ASSERT_TRUE(exchange(f, kReadFile, {}, 0).ok);
  setFaults("silence 0 1\n");
  auto pending = std::async(std::launch::async, [&] { return request(f, kGetFileData, {}, 4096); });
  ASSERT_TRUE(host->waitForLine("fault silence 0"));
  seen = watcher.changes;
  host->signal(SIGUSR2);
  ASSERT_EQ(pending.wait_for(base::kWaitLimit), std::future_status::ready) << "the read outlived the recorder";
  auto r = pending.get();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error, 0u);
  ASSERT_TRUE(host->waitForLine("withdrawn TMX0"));
  ASSERT_TRUE(watcher.waitChanges(seen + 1));
  std::uint32_t error = 0;
  EXPECT_FALSE(device::DeviceFile::open("\\\\.\\TMX0", &error).valid());
  EXPECT_EQ(error, device::kErrorFileNotFound);
  auto late = request(f, kGetDriverStatus, {}, 1);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, device::kErrorDeviceNotConnected);
  f.close();

  // A new recorder gets the free name again and is served; nothing of the old one stayed open.
  setFaults("");
  host->signal(SIGUSR1);
  ASSERT_TRUE(host->waitForLine("serving TMX0"));
  ASSERT_TRUE(watcher.waitChanges(seen + 2));
  auto again = open();
  EXPECT_TRUE(exchange(again, kGetDeviceInfo, {}, 64).ok);
  // The closed handle's connection is torn down by devhost's own thread: give it a moment.
  base::waitFor("the closed handle's connection torn down", [&] { return openFds(host->pid()) == fdsWithOne; });
  EXPECT_EQ(openFds(host->pid()), fdsWithOne);
}

// A second client process: "hold" sends a status read that the recorder leaves unanswered and
// closes its handle when told so on its standard input; "connect N" sends N connect requests.
class ClientProcess {
public:
  explicit ClientProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    args.insert(args.begin(), (base::executableDir() / "devhost_e2e_client").string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = ::fdopen(out[0], "r");
  }
  ~ClientProcess() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fromChild_) ::fclose(fromChild_);
  }
  void tell(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(toChild_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  std::string readLine() {
    char buf[256];
    if (!fromChild_ || !std::fgets(buf, sizeof buf, fromChild_)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
};

TEST_F(DevhostE2e, TwoClientProcessesAreSerialisedAndCloseCancelsOnlyItsOwn) {
  start();
  // Both processes at once: every request goes through and each gets its own answers.
  {
    ClientProcess other({"connect", "200"});
    auto mine = open();
    int failures = 0;
    for (int i = 0; i < 200; ++i) failures += request(mine, kConectConfirm).ok ? 0 : 1;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(other.readLine(), "ok");
    EXPECT_EQ(other.wait(), 0);
  }

  // The other client's status read holds the device; ours waits behind it in the device queue.
  setFaults("silence 2 1\n");
  ClientProcess other({"hold"});
  ASSERT_EQ(other.readLine(), "open");
  ASSERT_TRUE(host->waitForLine("fault silence 2"));
  auto mine = open();
  auto queued = std::async(std::launch::async, [&] { return request(mine, kGetDriverStatus, {}, 1); });
  EXPECT_EQ(queued.wait_for(300ms), std::future_status::timeout) << "ran beside the other client's request";

  // Closing the other handle cancels its request only; ours then runs.
  other.tell("close");
  EXPECT_EQ(other.readLine(), "error " + std::to_string(device::kErrorOperationAborted));
  ASSERT_EQ(queued.wait_for(base::kWaitLimit), std::future_status::ready);
  auto r = queued.get();
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.out.size(), 1u);
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(exchange(mine, kGetDeviceInfo, {}, 64).ok);
}

// A client that sends requests and never reads a reply: devhost must still end promptly on SIGTERM.
TEST_F(DevhostE2e, SigtermEndsWhileAClientNeverReadsItsReplies) {
  start();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, device::link::socketPath("TMX0").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(device::link::sendMessage(fd, device::link::Kind::Open, 0, 0, 0, nullptr, 0));
  device::link::Header h{};
  std::vector<std::uint8_t> payload;
  ASSERT_TRUE(device::link::receiveMessage(fd, h, payload));
  ASSERT_EQ(h.codeOrStatus, device::kStatusSuccess);
  std::jthread flood([fd] {
    for (std::uint64_t id = 1; id <= 40000; ++id)
      if (!device::link::sendMessage(fd, device::link::Kind::Request, id, kGetDriverStatus, 1, nullptr, 0)) return;
  });
  // Wait until the replies fill the socket (a few hundred small ones do): from here on a reply can
  // only wait or be dropped.
  int unread = 0;
  base::waitFor("the replies filling the socket",
                [&] { return ::ioctl(fd, FIONREAD, &unread) == 0 && unread >= 5000; });
  ASSERT_GE(unread, 5000);
  EXPECT_EQ(host->stop(), 0) << "devhost did not end while the client held its replies";
  host.reset();
  ::shutdown(fd, SHUT_RDWR);
  flood.join();
  ::close(fd);
}

} // namespace
} // namespace quenbar::devhost::testing

namespace quenbar::devhost::testing {
namespace {

// Real recorders: with no ids configured devhost watches nothing and still starts and stops
// cleanly, and serves no simulated recorder (the user service runs it so); --add-usb-id writes the
// setting and refuses what is not a VID:PID pair, and vendor or product 0.
TEST(DevhostUsb, EmptyIdListStartsAndStopsCleanlyAndIdsCanBeAdded) {
  {
    const std::filesystem::path log = std::filesystem::path(std::getenv("QUENBAR_ROOT")) / "usb-only.log";
    DevhostProcess host({"--usb", "--log=" + log.string()});
    ASSERT_TRUE(host.waitForLine("ready"));
    EXPECT_EQ(host.stop(), 0);
    const std::string text = base::fileContents(log);
    EXPECT_NE(text.find("loaded driver TMXUSB"), std::string::npos) << text;
    EXPECT_EQ(text.find("simulated"), std::string::npos) << text;
  }
  auto run = [](const std::string& arg) {
    DevhostProcess p({arg});
    int status = 0;
    if (!base::waitFor([&] { return ::waitpid(p.pid(), &status, WNOHANG) == p.pid(); })) return -1;
    p.forget();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("--add-usb-id=0x1234:0x5678"), 0);
  EXPECT_EQ(run("--add-usb-id=junk"), 2);
  EXPECT_EQ(run("--add-usb-id=0x0:0x0"), 2);
  EXPECT_EQ(run("--add-usb-id=0x1234:0"), 2);
  DevhostProcess host({"--usb"});
  ASSERT_TRUE(host.waitForLine("ready"));
  EXPECT_EQ(host.stop(), 0);
}

// "added" is said once the id is on the disk: the last write of the settings' log is synced before
// the line is written (seen from outside through strace, where the machine has it).
TEST(DevhostUsb, AddedIsSaidOnlyOnceTheIdIsOnTheDisk) {
  const fs::path strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace here";
  const fs::path root = std::getenv("QUENBAR_ROOT");
  const fs::path trace = root / "add-usb-id.trace";
  const fs::path out = root / "add-usb-id.out";
  auto run = [&](std::vector<std::string> argv) {
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The hive exists before, as it does for a user who has run the suite.
  ASSERT_EQ(run({devhostPath().string(), "--add-usb-id=0x1234:0x5670"}), 0);
  const int code = run({strace.string(), "-f", "-y", "-qq", "-e", "trace=pwrite64,write,fsync,fdatasync", "-o",
                        trace.string(), devhostPath().string(), "--add-usb-id=0x1234:0x5678"});
  const std::string lines = base::fileContents(trace);
  if (code != 0 && lines.find("write") == std::string::npos) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(code, 0) << lines;
  ASSERT_NE(base::fileContents(out).find("added 0x1234:0x5678"), std::string::npos);
  const std::size_t added = lines.find(", \"added ");
  ASSERT_NE(added, std::string::npos) << lines;
  const std::string before = lines.substr(0, added);
  const std::size_t lastWrite = before.rfind("pwrite64(");
  ASSERT_NE(lastWrite, std::string::npos) << lines;
  const std::size_t lineEnd = before.find('\n', lastWrite);
  ASSERT_NE(before.find("machine.hive-wal>", lastWrite), std::string::npos) << "the last write is the log's\n" << lines;
  const std::size_t synced = before.find("sync(", lineEnd);
  EXPECT_NE(synced, std::string::npos) << "the log was not synced before \"added\"\n" << lines;
  if (synced != std::string::npos) {
    EXPECT_NE(before.find("machine.hive-wal>", synced), std::string::npos) << lines;
  }
}

// devhost killed: it announces nothing, but the socket of the device held here closes, and the
// programs holding the device are told the device tree changed.
TEST_F(DevhostE2e, WhenDevhostDiesTheProgramsHoldingItsDevicesLearnItAtOnce) {
  Watcher watcher;
  ASSERT_NE(watcher.window, win::kNoWindow);
  start();
  auto f = open();
  ASSERT_TRUE(exchange(f, kGetDeviceInfo, {}, 64).ok);
  ASSERT_TRUE(watcher.waitChanges(1)); // devhost's own announcement of the recorder
  const int seen = watcher.changes;
  ::kill(host->pid(), SIGKILL);
  EXPECT_EQ(host->stop(), -1);
  host.reset();
  EXPECT_TRUE(watcher.waitChanges(seen + 1)) << "nobody learnt that the recorder had gone";
  auto r = request(f, kGetDeviceInfo);
  EXPECT_FALSE(r.ok);
}

// A second host beside the first (the user service and one started by hand): its recorders find
// "TMX0" and "PH50" served, take the next free names and say which (the driver writes its event-log
// line for the name served elsewhere), and a client reaches both hosts' recorders at once.
TEST_F(DevhostE2e, ASecondHostServesTheNextFreeNames) {
  start({"--sim-module=dss_driver_sim:recorders=1"});
  const fs::path secondLog = base::lastingDir() / "second.log";
  DevhostProcess second({"--simulate-default", "--no-speech", "--log=" + secondLog.string()});
  ASSERT_TRUE(second.started());
  EXPECT_TRUE(second.waitForLine("serving TMX1"));
  ASSERT_TRUE(second.waitUntilServing({"\\\\.\\TMX1", "\\\\.\\PH51"}));

  auto first = open("\\\\.\\TMX0");
  auto other = open("\\\\.\\TMX1");
  auto mine = exchange(first, kGetDeviceInfo, {}, 64);
  auto theirs = exchange(other, kGetDeviceInfo, {}, 64);
  ASSERT_TRUE(mine.ok && theirs.ok);
  EXPECT_EQ(std::string(theirs.reply.begin(), theirs.reply.begin() + 8), "TMX-SIM1");
  auto count = exchange(other, kGetFileNum, u32Bytes(1), 64);
  EXPECT_TRUE(count.ok);
  other.close();
  EXPECT_EQ(second.stop(), 0);
  // The first host's recorder is untouched by the second's end.
  EXPECT_TRUE(exchange(first, kGetDeviceInfo, {}, 64).ok);

  std::ifstream in(secondLog);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("serving \\\\.\\PH51"), std::string::npos) << text;
  EXPECT_NE(text.find("TMX:CTmx::CTmx CreateWin32Name failed"), std::string::npos)
      << "no event-log line for the name served elsewhere";
}

// A host that can serve nothing it was asked for (its runtime folder not usable: a file in its
// place, or another user's folder) says which device it could not serve, never "ready", and fails.
TEST_F(DevhostE2e, AHostThatCanServeNothingFailsAndNeverSaysReady) {
  const fs::path run = fs::path(std::getenv("QUENBAR_ROOT")) / "run";
  std::vector<std::string> kinds = {"a file"};
  if (::geteuid() == 0) kinds.push_back("another user's folder");
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind);
    fs::remove_all(run);
    if (kind == "a file") {
      std::ofstream(run) << "not a folder";
    } else {
      fs::create_directories(run);
      ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    }
    DevhostProcess h(wavRecorderArgs(content.dir, base::lastingDir() / "unusable.log"));
    ASSERT_TRUE(h.started());
    EXPECT_TRUE(h.waitForLine("cannot serve TMX0"));
    EXPECT_FALSE(h.waitForLine("ready")) << "a host serving nothing said it was ready";
    EXPECT_EQ(h.stop(), 1);
    fs::remove_all(run);
  }
}

} // namespace
} // namespace quenbar::devhost::testing
