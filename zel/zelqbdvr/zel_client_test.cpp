// The command layer and the driver end to end: client processes load the layer by name, which
// loads the driver, which loads the storage library, which reaches simulated recorders served by
// the storage service in a process of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "platform/base/file_contents.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/dll/library.h"
#include "platform/os/process.h"
#include "platform/win/message_loop.h"
#include "platform/win/window.h"
#include "sim/storage_recorder/drive_fixture.h"
#include "sim/storage_service/storage_service.h"
#include "storage/kestrom/service_link.h"
#include "zel/zelapi/command_table.h"
#include "zel/zelqbdvr/device_test_support.h"
#include "zel/zelqbdvr/driver.h"

namespace quenbar::zel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path scratch() {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path base = fs::path(root != nullptr ? root : fs::temp_directory_path().c_str()) / "drives";
  fs::create_directories(base);
  return base;
}

bool accepts(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A drive of the tests: its letter, and the identification of the recorder the service puts
// behind it (none: a plain drive the clients see but the service does not serve).
struct TestDrive {
  char letter;
  const char* identification;
};

class ServiceRoad : public ::testing::Test {
protected:
  void TearDown() override {
    if (service) {
      service->kill();
      service->wait(5s);
      service.reset();
    }
    unsetenv("QUENBAR_KESTROM_ROAD");
    unsetenv("QUENBAR_DRIVE_MAP");
  }

  void startService(std::vector<TestDrive> drives, std::vector<std::string> options = {}) {
    setenv("QUENBAR_KESTROM_ROAD", "service", 1);
    std::vector<std::string> args;
    std::string map;
    for (const TestDrive& drive : drives) {
      fs::path folder = fixture.addDrive(drive.letter, nullptr, drive.identification != nullptr);
      folders[drive.letter] = folder;
      if (drive.identification)
        args.insert(args.end(), {"--drive", std::string(1, drive.letter), folder.string(), drive.identification});
      map += std::string(1, drive.letter) + "=" + folder.string() + ";";
    }
    // The clients' storage library finds the drives through the environment.
    setenv("QUENBAR_DRIVE_MAP", map.c_str(), 1);
    args.insert(args.end(), options.begin(), options.end());
    service = os::startProcess(base::executableDir() / ".." / "bin" / "storage_service", args);
    ASSERT_TRUE(service);
    ASSERT_TRUE(
        base::waitFor("the storage service accepting", [] { return accepts(kestrom::defaultServiceSocket()); }));
  }

  // Runs a client with `args` to its end; its output.
  std::string runClient(std::vector<std::string> args) {
    const fs::path out = scratch() / "client.txt";
    auto client = startClient(out, std::move(args));
    if (!client) return "(no client)";
    if (client->wait(30s) != 0) return "(client failed) " + base::fileContents(out);
    return base::fileContents(out);
  }

  std::optional<os::Process> startClient(const fs::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return os::startProcess(base::executableDir() / "zel_client", args);
  }

  sim::DriveFixture fixture{scratch()};
  std::map<char, fs::path> folders; // each drive's folder
  std::optional<os::Process> service;
};

class ClientProcesses : public ServiceRoad {
protected:
  void SetUp() override { startService({{'E', "QUENBAR DVR"}, {'G', "QUENBAR DVR"}}); }
};

// A drive the service does not serve (a plain stick) is no recorder; the recorder beside it is
// found, on either side of it.
TEST_F(ServiceRoad, APlainDriveBesideARecorderLeavesTheScanWhole) {
  for (std::vector<TestDrive> drives : {std::vector<TestDrive>{{'E', "QUENBAR DVR"}, {'G', nullptr}},
                                        std::vector<TestDrive>{{'D', nullptr}, {'E', "QUENBAR DVR"}}}) {
    startService(drives);
    EXPECT_EQ(runClient({"--send", "open QuenDev alias q wait", "--connected", "--send", "close q wait"}),
              "send 0\nconnected 0 1 5\nsend 0\n");
    TearDown();
  }
}

// A vendor-class recorder has no serial id: the open's scan still succeeds and lists it.
TEST_F(ServiceRoad, AVendorClassRecorderDoesNotFailTheOpen) {
  startService({{'E', "QUENBAR DVR"}, {'F', "QUENBAR DVR RT-5"}});
  EXPECT_EQ(runClient({"--send", "open QuenDev alias q wait", "--connected", "--send", "close q wait"}),
            "send 0\nconnected 0 2 5 " + std::to_string(6 | DVRKIND_RT5 << 8) + "\nsend 0\n");
}

// Whether process `pid` holds `file` open.
bool holdsOpen(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    if (fs::read_symlink(fd.path(), unreadable) == file) return true;
  }
  return false;
}

// A program holding a file open on the recorder's drive keeps its volume from being locked: the
// flush fails as for a volume in use, and works once that program has let go of the file.
TEST_F(ServiceRoad, AFlushFailsWhileAnotherProgramHoldsAFileOnTheVolume) {
  startService({{'E', "QUENBAR DVR"}});
  const fs::path file = fs::canonical(folders['E']) / "DSS_FLDA" / "note.txt";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "held\n";
  auto holder = os::startProcess("/usr/bin/tail", {"-f", file.string()});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(base::waitFor([&] { return holdsOpen(holder->pid(), file); }, 10s)) << "tail never opened the file";
  const std::vector<std::string> flush = {
      "--send", "open QuenDev alias q wait", "--send", "flush q devicehandle 5 wait", "--send", "close q wait"};
  EXPECT_EQ(runClient(flush), "send 0\nsend " + std::to_string(MCIERR_DEVICE_NOT_READY | 0x10000) + "\nsend 0\n");
  holder->kill();
  holder->wait(10s);
  EXPECT_EQ(runClient(flush), "send 0\nsend 0\nsend 0\n");
}

// E is drive 5 and G drive 7; both generic recorders.
constexpr const char* kExpected = "open 0\n"
                                  "list 2 5 7\n"
                                  "opendone 0\n"
                                  "connected 0 2\n"
                                  "rio 5 0 0 376\n"
                                  "author 5 0 0 ";

// A text keyword given last: an open takes its own text ("alias" becomes the alias the later
// strings name); a set command is refused before anything reaches the recorder.
TEST_F(ClientProcesses, AStringKeywordWithoutItsValue) {
  EXPECT_EQ(runClient({"--send", "open QuenDev wait alias", "--send", "setauthorid alias devicehandle 5 wait authorid",
                       "--send", "refresh alias wait", "--send", "close alias wait"}),
            "send 0\nsend 273\nsend 0\nsend 0\n");
}

TEST_F(ClientProcesses, TwoClientsShareTheScanAndGetResultsAndNotifications) {
  fs::path outA = scratch() / "a.txt", outB = scratch() / "b.txt";
  auto a = startClient(outA, {"--hold", "300"});
  auto b = startClient(outB, {"--hold", "300"});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->wait(30s), 0);
  ASSERT_EQ(b->wait(30s), 0);
  for (const fs::path& out : {outA, outB}) {
    std::string text = base::fileContents(out);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.rfind(kExpected, 0), 0u);
    EXPECT_NE(text.find("rio 7 0 0 376\n"), std::string::npos);
    EXPECT_NE(text.find("refresh 0\n"), std::string::npos);
    EXPECT_NE(text.find("address 270\n"), std::string::npos); // an address from a string is refused
    EXPECT_NE(text.find("close 0\nafter 257\n"), std::string::npos);
  }
}

} // namespace
} // namespace quenbar::zel

namespace quenbar::zel {
namespace {

// Every command's handler in this process, over the storage library loaded by name.
TEST_F(ClientProcesses, EveryCommandThroughTheStorageLibrary) {
  DriverServices services;
  services.clock = std::make_shared<testing::FastClock>();
  Driver driver(std::move(services));
  auto send = [&](std::uint32_t message, std::uint32_t flags, void* block) {
    return driver.proc(1, 0, message, flags | MCI_WAIT, reinterpret_cast<std::uintptr_t>(block));
  };
  MCI_OPEN_PARMS open{0, 0, "QuenDev", nullptr, "QuenDev"};
  ASSERT_EQ(send(MCI_OPEN_DRIVER, MCI_OPEN_ALIAS, &open), 0u);
  const std::uintptr_t e = driver.context().cache.entries[5];
  ASSERT_EQ(e, 5u);

  std::uint32_t kind = 9, size = 376;
  std::uint8_t buffer[512] = {};
  MCI_DVR_GETRIO_PARMS getrio{0, e, &kind, &size, buffer};
  EXPECT_EQ(send(MCI_DVR_GETRIO, 0, &getrio), 0u);
  EXPECT_EQ(kind, static_cast<std::uint32_t>(DVRKIND_GENERIC));

  std::uint8_t zel[4096] = {};
  std::uint32_t zelSize = sizeof zel;
  MCI_DVR_GETZEL_PARMS getzel{0, e, &zelSize, zel};
  EXPECT_EQ(send(MCI_DVR_GETZEL, 0, &getzel), 0u);
  MCI_DVR_SETZEL_PARMS setzel{0, e, sizeof zel, zel};
  EXPECT_EQ(send(MCI_DVR_SETZEL, 0, &setzel), 0u);

  std::uint8_t object[512] = {};
  std::uint32_t objectSize = 4;
  MCI_DVR_GETZELOBJECT_PARMS getobject{0, e, &objectSize, object, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_GETZELOBJECT, 0, &getobject), 515u);
  std::uint32_t rmenLength = objectSize;
  EXPECT_GT(rmenLength, 6u);
  objectSize = sizeof object;
  ASSERT_EQ(send(MCI_DVR_GETZELOBJECT, 0, &getobject), 0u);
  MCI_DVR_SETZELOBJECT_PARMS setobject{0, e, rmenLength, object, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_SETZELOBJECT, 0, &setobject), 0u);
  std::uint8_t again[512] = {};
  objectSize = sizeof again;
  MCI_DVR_GETZELOBJECT_PARMS getagain{0, e, &objectSize, again, tagOf("RMEN")};
  ASSERT_EQ(send(MCI_DVR_GETZELOBJECT, 0, &getagain), 0u);
  EXPECT_EQ(std::memcmp(again, object, rmenLength), 0);

  std::uint8_t co[4096] = {};
  std::uint32_t coSize = sizeof co;
  MCI_DVR_GETCO_PARMS getco{0, e, &coSize, co};
  EXPECT_EQ(send(MCI_DVR_GETCO, 0, &getco), 0u);
  MCI_DVR_SETCO_PARMS setco{0, e, sizeof co, co};
  EXPECT_EQ(send(MCI_DVR_SETCO, 0, &setco), 0u);

  // 8-bit texts lie in zero-filled buffers of the item's size: the driver reads a text as UTF-16 first.
  const char authorText[64] = "DICTATOR0001", serialText[64] = "SN12345";
  MCI_DVR_SETAUTHORID_PARMS setauthor{0, e, authorText};
  EXPECT_EQ(send(MCI_DVR_SETAUTHORID, 0, &setauthor), 0u);
  char author[17] = {};
  MCI_DVR_GETAUTHORID_PARMS getauthor{0, e, author};
  EXPECT_EQ(send(MCI_DVR_GETAUTHORID, 0, &getauthor), 0u);
  EXPECT_EQ(std::string(author).rfind("DICTATOR0001", 0), 0u);

  for (auto [set, get] : {std::pair{MCI_DVR_SETSERIALID, MCI_DVR_GETSERIALID},
                          std::pair{MCI_DVR_SETADMINSERIALID, MCI_DVR_GETADMINSERIALID}}) {
    MCI_DVR_SETSERIALID_PARMS setserial{0, e, serialText, 7};
    EXPECT_EQ(send(set, 0, &setserial), 0u);
    char serial[16] = {};
    std::uint8_t length = 15;
    MCI_DVR_GETSERIALID_PARMS getserial{0, e, serial, &length};
    EXPECT_EQ(send(get, 0, &getserial), 0u);
    EXPECT_EQ(std::string(serial, length), "SN12345");
  }

  MCI_DVR_SETDATEANDTIME_PARMS date{0, e};
  EXPECT_EQ(send(MCI_DVR_SETDATEANDTIME, 0, &date), 0u);
  MCI_DVR_RESTOREDEFAULT_PARMS restore{0, e, tagOf("RMEN")};
  EXPECT_EQ(send(MCI_DVR_RESTOREDEFAULT, 0, &restore), 0u);

  // A handle no recorder answers to: the storage library's result, mapped.
  MCI_DVR_SETDATEANDTIME_PARMS nobody{0, 9};
  EXPECT_EQ(send(MCI_DVR_SETDATEANDTIME, 0, &nobody), static_cast<std::uint32_t>(MCIERR_SPTI_NO_DEVICE));

  EXPECT_EQ(send(MCI_CLOSE_DRIVER, 0, nullptr), 0u);
}

} // namespace
} // namespace quenbar::zel

namespace quenbar::zel {
namespace {

// The command layer loaded by name in this process, with a window of this process for its
// notifications, as a client program has.
class LoadedLayer {
public:
  LoadedLayer() {
    window = win::createWindow([this](win::WindowHandle w, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) -> std::intptr_t {
      win::Message m{w, message, wParam, lParam, 0};
      // A list is read at once, as its address is valid only for a while.
      if (message == UM_DVR_HID_LIST)
        m.lParam = static_cast<std::intptr_t>(reinterpret_cast<const DeviceHandle*>(lParam)[0]);
      inbox.push_back(m);
      return 0;
    });
    api = dll::Library::load("ZelAPI");
    sendCommand =
        api.function<std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*)>("zelSendCommand");
    sendString = api.function<std::uint32_t (*)(const char*, char*, std::uint32_t, std::uintptr_t)>("zelSendString");
  }
  ~LoadedLayer() { win::destroyWindow(window); }

  std::uint32_t command(std::uint32_t message, std::uint32_t flags, void* block) {
    return sendCommand(1, message, flags, static_cast<std::uintptr_t*>(block));
  }
  std::uint32_t string(const char* text) { return sendString(text, nullptr, 0, window); }

  // Pumps this thread's messages until one matches; that message.
  std::optional<win::Message> waitFor(const std::function<bool(const win::Message&)>& match) {
    std::optional<win::Message> found;
    const auto matched = [&] {
      for (const auto& m : inbox) {
        if (!match(m)) continue;
        found = m;
        return true;
      }
      return false;
    };
    base::waitFor(matched, base::kWaitLimit, [] {
      win::Message m;
      if (win::getMessageFor(m, 50ms)) win::dispatchMessage(m);
    });
    return found;
  }

  win::WindowHandle window = win::kNoWindow;
  std::vector<win::Message> inbox;
  dll::Library api;
  std::uint32_t (*sendCommand)(std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t*) = nullptr;
  std::uint32_t (*sendString)(const char*, char*, std::uint32_t, std::uintptr_t) = nullptr;
};

// The lines of a client's output, the drive lists left out (their number depends on the scans).
std::vector<std::string> stepLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("list ", 0) != 0) lines.push_back(line);
  return lines;
}

// The button road through the real programs: a client program enables a storage recorder's
// buttons, and a button pressed at the storage service (SIGUSR1) reaches it from the poll. The
// recorder switched to HID mode leaves the bus in the middle of the mode command, comes back as a
// HID recorder that takes the slot reserved for it, and the same press reaches the client as an
// input report. A model whose identity offers mode 2 is sent back to storage mode by the output
// report: its HID node goes, the list goes out without it and it answers as a drive again.
TEST_F(ServiceRoad, AButtonPressedAtTheServiceReachesAClientProgramInBothModes) {
  startService({{'E', "QUENBAR DVR"}}, {"--support-class", "0x6e"});
  const fs::path out = scratch() / "buttons.txt";
  auto client = startClient(out, {"--send",
                                  "open QuenDev alias q notify wait device change",
                                  "--send",
                                  "buttonenable q devicehandle 5 notify wait",
                                  "--button",
                                  "0",
                                  "--send",
                                  "changemode q devicehandle 5 mode 12 wait",
                                  "--hid-list",
                                  "1",
                                  "--connected",
                                  "--send",
                                  "buttonenable q devicehandle {hid} notify wait",
                                  "--button",
                                  "0",
                                  "--send",
                                  "changemode q devicehandle {hid} mode 2 wait",
                                  "--hid-list",
                                  "0",
                                  "--send",
                                  "refresh q wait",
                                  "--connected",
                                  "--send",
                                  "close q wait"});
  ASSERT_TRUE(client);
  const auto pressWhenWaiting = [&](std::size_t nth) {
    ASSERT_TRUE(base::waitFor(
        "the client waiting for button press " + std::to_string(nth),
        [&] {
          const std::string text = base::fileContents(out);
          std::size_t seen = 0;
          for (std::size_t at = 0; (at = text.find("waiting button", at)) != std::string::npos; ++at) ++seen;
          return seen >= nth;
        },
        [&] { return base::fileContents(out); }));
    ASSERT_EQ(::kill(service->pid(), SIGUSR1), 0);
  };
  pressWhenWaiting(1);
  pressWhenWaiting(2);
  ASSERT_EQ(client->wait(30s), 0) << base::fileContents(out);
  const auto lines = stepLines(base::fileContents(out));
  ASSERT_EQ(lines.size(), 15u) << base::fileContents(out);
  const std::string hidLine = lines[5];
  ASSERT_EQ(hidLine.rfind("hid 1 ", 0), 0u) << "the HID recorder never arrived";
  const auto hidHandle = static_cast<DeviceHandle>(std::stoul(hidLine.substr(6)));
  EXPECT_TRUE(isHidHandle(hidHandle)) << hidLine;
  const std::string h = std::to_string(hidHandle);
  // (The drive stays listed while in HID mode: a folder drive sends no removal.)
  EXPECT_EQ(lines,
            (std::vector<std::string>{"send 0", "send 0", "waiting button 0", "button 0 1 1", "send 0", "hid 1 " + h,
                                      "connected 0 2 5 " + h, "send 0", "waiting button 0", "button 0 1 2", "send 0",
                                      "hid 0 0", "send 0", "connected 0 1 5", "send 0"}));
}

// A storage recorder's buttons, polled: the identity and the BUTN object make the drive's buttons
// available, buttonenable starts the poll, and the recorder's readings arrive as button messages,
// the releases before the presses.
TEST_F(ServiceRoad, APolledRecordersButtonsArriveAsMessages) {
  fs::path folder = fixture.addDrive('E', nullptr, true);
  setenv("QUENBAR_KESTROM_ROAD", "service", 1);
  setenv("QUENBAR_DRIVE_MAP", ("E=" + folder.string()).c_str(), 1);
  auto recorder = std::make_shared<sim::StorageRecorder>();
  sim::StorageService inProcess;
  inProcess.setRecorder('E', recorder);
  ASSERT_TRUE(inProcess.start(kestrom::defaultServiceSocket()));
  LoadedLayer layer;
  ASSERT_TRUE(layer.sendCommand && layer.sendString);
  ASSERT_EQ(layer.string("open QuenDev alias q notify wait device change"), 0u);

  recorder->scriptButtons({{0, 0, 0, 0, 0, 0, 0, 0}, {0x01, 0, 0, 0, 0, 0, 0, 0}, {0x02, 0, 0x01, 0, 0, 0, 0, 0}});
  MCI_DVR_BUTTONENABLE_PARMS enable{layer.window, 5};
  ASSERT_EQ(layer.command(MCI_DVR_BUTTONENABLE, MCI_WAIT, &enable), 0u);
  const auto isButton = [](const win::Message& m) {
    return m.message >= UM_DVR_BUTTON_FIRST && m.message <= UM_DVR_BUTTON_FIRST + 18;
  };
  ASSERT_TRUE(layer.waitFor([](const win::Message& m) { return m.message == UM_DVR_BUTTON_FIRST + 16; }))
      << "the polled readings did not arrive";
  std::vector<std::string> seen;
  for (const win::Message& m : layer.inbox) {
    if (!isButton(m)) continue;
    EXPECT_EQ(m.lParam, UM_DVR_BUTTON_SOURCE_POLL);
    seen.push_back(std::to_string(m.message - UM_DVR_BUTTON_FIRST) + (m.wParam == 1 ? " down" : " up"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0 down", "0 up", "1 down", "16 down"}));

  MCI_DVR_BUTTONDISABLE_PARMS disable{layer.window, 5};
  EXPECT_EQ(layer.command(MCI_DVR_BUTTONDISABLE, MCI_WAIT, &disable), 0u);
  EXPECT_EQ(layer.string("close q wait"), 0u);
  inProcess.stop();
}

// A recorder switched to HID mode whose drive stays (a folder drive sends no removal): the
// commands on the drive are answered at once, as before the switch, where they waited 30 s for a
// mark nothing cleared and then answered "busy".
TEST_F(ServiceRoad, AfterTheSwitchADriveThatStaysAnswersAtOnce) {
  startService({{'E', "QUENBAR DVR"}});
  LoadedLayer layer;
  ASSERT_TRUE(layer.sendCommand && layer.sendString);
  ASSERT_EQ(layer.string("open QuenDev alias q wait"), 0u);
  const char* commands[] = {"changemode q devicehandle 5 mode 1 wait", "buttondisable q devicehandle 5 wait"};
  std::vector<std::uint32_t> before;
  for (const char* command : commands) before.push_back(layer.string(command));
  ASSERT_EQ(layer.string("changemode q devicehandle 5 mode 12 wait"), 0u);
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    const std::uint32_t code = layer.string(commands[i]);
    EXPECT_NE(code & 0xFFFF, static_cast<std::uint32_t>(MCIERR_DEVICE_BUSY)) << commands[i];
    EXPECT_EQ(code, before[i]) << commands[i];
  }
  // The command blocks as a caller fills them, zeros but for the handle.
  MCI_DVR_CHANGEMODE_PARMS mode1{0, 5, 1};
  EXPECT_EQ(layer.command(MCI_DVR_CHANGEMODE, MCI_WAIT, &mode1), before[0]);
  MCI_DVR_BUTTONDISABLE_PARMS disable{0, 5};
  EXPECT_EQ(layer.command(MCI_DVR_BUTTONDISABLE, MCI_WAIT, &disable), before[1]);
  EXPECT_EQ(layer.string("close q wait"), 0u);
}

} // namespace
} // namespace quenbar::zel

#if QUENBAR_TEST_LOGIND
#include "platform/os/testing/fake_login.h"

namespace quenbar::zel {
namespace {

// The driver follows the console session by itself: while another user holds the console every
// command is refused with 547, and a second after the return the tables are rescanned (the list
// cleared, then the real one). The client is a process of its own, whose driver starts its
// session monitor on the private bus.
TEST_F(ServiceRoad, TheDriverFollowsTheConsoleSession) {
  os::testing::PrivateMessageBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no message bus daemon to stand in for the system bus";
  os::testing::FakeLogin login(bus.address());
  ASSERT_TRUE(login.ok());
  startService({{'E', "QUENBAR DVR"}});
  const std::string background = std::to_string(MCIERR_BACKGROUND | 0x10000);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  const fs::path out = scratch() / "session.txt";
  auto client = startClient(out, {"--send", "open QuenDev alias q notify wait device change", "--until", background,
                                  "refresh q wait", "--send", "close q wait", "--cleared", "--send", "refresh q wait",
                                  "--send", "close q wait"});
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(client);
  const auto waitForLines = [&](std::size_t lines) {
    return base::waitFor(
        std::to_string(lines) + " commands sent",
        [&] {
          const std::string text = base::fileContents(out);
          std::size_t sent = 0;
          for (std::size_t at = 0; (at = text.find("send ", at)) != std::string::npos; ++at) ++sent;
          return sent >= lines;
        },
        [&] { return base::fileContents(out); });
  };
  ASSERT_TRUE(waitForLines(1)) << "the open";
  login.setConsole(false);
  ASSERT_TRUE(waitForLines(3)) << "the refused refresh and close";
  login.setConsole(true);
  ASSERT_EQ(client->wait(30s), 0);
  const std::string text = base::fileContents(out);
  SCOPED_TRACE(text);
  EXPECT_NE(text.find("send " + background + "\nsend " + background + "\n"), std::string::npos)
      << "refused while away, the device staying open";
  EXPECT_NE(text.find("list 0\nlist 1 5\ncleared 1\n"), std::string::npos) << "the rescan's two lists";
  EXPECT_NE(text.find("send 0\nsend 0\n"), std::string::npos) << "commands work again";
}

} // namespace
} // namespace quenbar::zel
#endif
