// The service road's select retries, pending resends, dropped connections and status map, over a
// scripted service link; the commands' request and reply layouts on the same link.
#include "storage/kestrom/library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/base/little_endian.h"
#include "proto/storage_service.h"
#include "storage/kestrom/records.h"
#include "storage/kestrom/test_blocks.h"

namespace quenbar::kestrom {
namespace {

using namespace std::chrono_literals;

// One recorded call: the code, a copy of the request bytes and the reply size asked.
struct Exchange {
  std::uint32_t code;
  std::vector<std::uint8_t> request;
  std::uint32_t replySize;
};

// Answers each exchange through `answer`; every call is recorded.
class ScriptedService : public ServiceLink {
public:
  using Answer = std::function<std::optional<std::vector<std::uint8_t>>(const Exchange&)>;
  // Decides each reply. nullopt stands for a failed pipe exchange.
  Answer answer;
  std::vector<Exchange> exchanges;
  std::vector<std::uint32_t> controls;
  int reopened = 0;

  std::optional<std::vector<std::uint8_t>> exchange(std::uint32_t code, std::span<const std::uint8_t> request,
                                                    std::uint32_t replySize) override {
    // The call is recorded before it is answered, so an answer can inspect it and counts include
    // it.
    exchanges.push_back({code, {request.begin(), request.end()}, replySize});
    return answer(exchanges.back());
  }
  // Control calls always succeed and are logged in order.
  bool control(std::uint32_t code) override {
    controls.push_back(code);
    return true;
  }
  void reopen() override { ++reopened; }

  int count(std::uint32_t code) const {
    return int(std::count_if(exchanges.begin(), exchanges.end(), [&](const Exchange& e) { return e.code == code; }));
  }
};

// Status is little-endian at offset 0 and data starts at 4. The reply is zero-padded to the
// requested size, but never shorter than 4 + data. For example, reply(0, 12, eight bytes) gives
// status 0 followed by the eight bytes.
std::vector<std::uint8_t> reply(std::uint32_t status, std::uint32_t size, std::span<const std::uint8_t> data = {}) {
  std::vector<std::uint8_t> r(std::max<std::size_t>(size, 4 + data.size()), 0);
  base::writeLe32(r.data(), status);
  std::copy(data.begin(), data.end(), r.begin() + 4);
  return r;
}

// Status 0 with the pending marker at offset 4, the place the library checks.
std::vector<std::uint8_t> pending(std::uint32_t size) {
  auto r = reply(0, size);
  base::writeLe32(r.data() + 4, proto::kServicePending);
  return r;
}

class ServiceRoad : public ::testing::Test {
protected:
  // Selects succeed by default. Every other code goes to onCommand, which each test may replace.
  ServiceRoad() {
    service->answer = [this](const Exchange& e) -> std::optional<std::vector<std::uint8_t>> {
      if (e.code == proto::RT5SVC_SELECT_DRIVE) return reply(0, e.replySize);
      return onCommand(e);
    };
  }

  Library& library() {
    if (!lib) {
      Environment env;
      env.road = RoadKind::Service;
      env.service = service;
      // Pauses are recorded instead of slept, so tests can assert their lengths and count.
      env.sleep = [this](std::chrono::milliseconds ms) { sleeps.push_back(ms); };
      env.drives = [] { return std::vector<DriveEntry>{}; };
      lib = std::make_unique<Library>(std::move(env));
    }
    return *lib;
  }

  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  std::function<std::optional<std::vector<std::uint8_t>>(const Exchange&)> onCommand = [](const Exchange& e) {
    return std::optional(reply(0, e.replySize));
  };
  std::vector<std::chrono::milliseconds> sleeps;
  std::unique_ptr<Library> lib;
  // Drive number 5 (E) with no kind bits.
  const DeviceHandle drive = 5; // E:, generic
};

TEST_F(ServiceRoad, SelectIsTriedSixTimesHundredMillisecondsApartThenTheDriveIsNotSelected) {
  // Status 1 on every select is a refusal.
  service->answer = [](const Exchange& e) { return std::optional(reply(1, e.replySize)); };
  ButtonInfo info{};
  EXPECT_EQ(library().getButtonInfo(drive, &info), SPTIERR_NO_DEVICE);
  EXPECT_EQ(service->count(proto::RT5SVC_SELECT_DRIVE), 6);
  EXPECT_EQ(service->count(proto::RT5SVC_BUTTON_INFO), 0);
  // Six tries give five pauses: none before the first. The button command is never sent.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, 100ms));
  // The select request names the drive as a device path, zero-filled to 64 bytes.
  const auto& request = service->exchanges.front().request;
  ASSERT_EQ(request.size(), 64u);
  // The drive is named as "\\.\E:" followed by zeros; the select asks for a 256-byte reply.
  EXPECT_EQ(std::string(request.begin(), request.begin() + 7), std::string("\\\\.\\E:\0", 7));
  EXPECT_EQ(service->exchanges.front().replySize, 256u);
}

TEST_F(ServiceRoad, ADroppedConnectionDuringSelectReconnectsOnceAndTrustsOnlyAGoodStatus) {
  struct Case {
    std::uint32_t statusAfterReconnect;
    int result;
  };
  // After one lost select the library reconnects once, waits 1000 ms and selects again. That
  // single status decides, with no further tries: 0 selects and 1 gives NO_DEVICE.
  for (const Case c : {Case{0, 0}, Case{1, SPTIERR_NO_DEVICE}}) {
    SCOPED_TRACE(c.statusAfterReconnect);
    service = std::make_shared<ScriptedService>();
    lib.reset();
    sleeps.clear();
    int selects = 0;
    service->answer = [&](const Exchange& e) -> std::optional<std::vector<std::uint8_t>> {
      if (e.code == proto::RT5SVC_SELECT_DRIVE) {
        if (++selects == 1) return std::nullopt;
        return reply(c.statusAfterReconnect, e.replySize);
      }
      return reply(0, e.replySize);
    };
    ButtonInfo info{};
    EXPECT_EQ(library().getButtonInfo(drive, &info), c.result);
    EXPECT_EQ(service->reopened, 1);
    EXPECT_EQ(selects, 2);
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{1000ms});
  }
}

TEST_F(ServiceRoad, PendingRepliesAreAskedAgainUntilTheFinalOne) {
  const std::uint8_t buttons[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int asked = 0;
  onCommand = [&](const Exchange& e) {
    // Three pending replies, then the final one with the button bytes at offset 4.
    return std::optional(++asked < 4 ? pending(e.replySize) : reply(0, 12, buttons));
  };
  ButtonInfo info{};
  ASSERT_EQ(library().getButtonInfo(drive, &info), 0);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(0, std::memcmp(info.bytes, buttons, 8));
  // The drive is selected once for the command and released after it.
  EXPECT_EQ(service->count(proto::RT5SVC_SELECT_DRIVE), 1);
  // ATTACH comes before RELEASE, and RELEASE follows the command.
  EXPECT_EQ(service->controls, (std::vector<std::uint32_t>{proto::RT5SVC_ATTACH, proto::RT5SVC_RELEASE}));
}

TEST_F(ServiceRoad, AReplyThatStaysPendingEndsAsNoResponse) {
  // Button bits that happen to read as 129 look exactly like the marker; the resends stop.
  onCommand = [](const Exchange& e) { return std::optional(pending(e.replySize)); };
  ButtonInfo info{};
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(library().getButtonInfo(drive, &info), SPTIERR_NO_RESPONSE);
  // The first exchange plus one resend for each step up to the default limit: resend 0 through
  // 100, so 101 in all. The buffer is untouched and the drive is still released.
  EXPECT_EQ(service->count(proto::RT5SVC_BUTTON_INFO), 101);
  EXPECT_EQ(info.bytes[0], 0xAB);
  EXPECT_EQ(service->controls.back(), proto::RT5SVC_RELEASE);
}

TEST_F(ServiceRoad, ReplyStatusMapAndPipeFailureAfterSelect) {
  struct Case {
    std::optional<std::uint32_t> status; // nullopt: the pipe call fails
    int result;
  };
  // Status 1 maps to a service error, 2 to a transport error and 5 to another system error. A
  // failed pipe call maps to no response.
  const Case cases[] = {{0, 0},
                        {1, SPTIERR_SERVICE_ERROR},
                        {2, SPTIERR_TRANS_ERROR},
                        {5, SPTIERR_OTHER_WIN32_ERROR},
                        {std::nullopt, SPTIERR_NO_RESPONSE}};
  // The Library is built before the loop, so clearing controls leaves only what each
  // setDateAndTime sends.
  library();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    onCommand = [&](const Exchange& e) -> std::optional<std::vector<std::uint8_t>> {
      if (!c.status) return std::nullopt;
      return reply(*c.status, e.replySize);
    };
    service->controls.clear();
    EXPECT_EQ(library().setDateAndTime(drive), c.result);
    // The drive is released after every outcome, pipe failure included.
    EXPECT_EQ(service->controls, std::vector<std::uint32_t>{proto::RT5SVC_RELEASE});
  }
}

TEST_F(ServiceRoad, RequestLayouts) {
  library();
  EXPECT_EQ(library().setAuthorId(drive, "ABCD EFGHI"), 0);
  ASSERT_EQ(service->exchanges.back().code, proto::RT5SVC_SET_AUTHOR_ID);
  auto request = service->exchanges.back().request;
  ASSERT_EQ(request.size(), 64u);
  // A 16-byte author field, space-padded, with text after the first space dropped. The rest of the
  // 64 bytes is zero.
  EXPECT_EQ(std::string(request.begin(), request.begin() + 16), "ABCD            ");
  EXPECT_TRUE(std::all_of(request.begin() + 16, request.end(), [](std::uint8_t b) { return b == 0; }));

  EXPECT_EQ(library().setSerialId(drive, "SN7", 3, 1), 0);
  request = service->exchanges.back().request;
  ASSERT_EQ(request.size(), 64u);
  // Serial layout: the slot as a little-endian u32, then a count byte of 3, then 15 space-padded
  // chars from offset 5.
  EXPECT_EQ(readU32(request.data(), false), 1u);
  EXPECT_EQ(request[4], 3);
  EXPECT_EQ(std::string(request.begin() + 5, request.begin() + 20), "SN7            ");

  EXPECT_EQ(library().restoreDefault(drive, tagOf("RMEN")), 0);
  // restoreDefault sends just the four tag bytes, and changeMode2 a single mode byte.
  EXPECT_EQ(service->exchanges.back().request, (std::vector<std::uint8_t>{'R', 'M', 'E', 'N'}));

  EXPECT_EQ(library().changeMode2(drive, 12), 0);
  EXPECT_EQ(service->exchanges.back().request, std::vector<std::uint8_t>{12});
}

TEST_F(ServiceRoad, ZelReadAndWriteCarryTheSizeAndTheLengthWord) {
  const auto host = testing::hostBlock(kTagQuen, {tagOf("RMEN"), tagOf("FOLD")});
  const auto wire = testing::toRecorderOrder(host);
  // The byte count wanted is read from the request's first word. The reply carries that many
  // recorder-order bytes behind the 4-byte status.
  onCommand = [&](const Exchange& e) {
    if (e.code == proto::RT5SVC_GET_ZEL) {
      const std::uint32_t n = readU32(e.request.data(), false);
      std::vector<std::uint8_t> data(wire.begin(), wire.begin() + std::min<std::size_t>(n, wire.size()));
      return std::optional(reply(0, n + 4, data));
    }
    return std::optional(reply(0, e.replySize));
  };
  std::uint32_t size = 0;
  EXPECT_EQ(library().getZel(drive, &size, nullptr), SPTIERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, host.size());
  // With size 0 only the 12-byte header is asked for, so the reply size is 16 with the status.
  EXPECT_EQ(readU32(service->exchanges.back().request.data(), false), 12u);
  EXPECT_EQ(service->exchanges.back().replySize, 16u);

  std::vector<std::uint8_t> buffer(size);
  ASSERT_EQ(library().getZel(drive, &size, buffer.data()), 0);
  // On success the size comes back as 0. The buffer holds the block converted to host order.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer, host);

  ASSERT_EQ(library().setZel(drive, std::uint32_t(host.size()), host.data()), 0);
  const auto& sent = service->exchanges.back();
  EXPECT_EQ(sent.code, proto::RT5SVC_SET_ZEL);
  // setZel sends the length word and then the block converted to recorder order.
  EXPECT_EQ(readU32(sent.request.data(), false), host.size());
  EXPECT_EQ(std::vector<std::uint8_t>(sent.request.begin() + 4, sent.request.end()), wire);
}

TEST_F(ServiceRoad, VendorClassSessionOnTheService) {
  std::string id = "QUENBAR DVR RT-5";
  // The identification is padded to 24 bytes and sent inside a 64-byte reply. The lambda captures
  // it by reference, so the later change takes effect.
  id.resize(24, ' ');
  onCommand = [&](const Exchange& e) -> std::optional<std::vector<std::uint8_t>> {
    switch (e.code) {
    case proto::RT5SVC_IDENTIFY: return reply(0, 64, std::span(reinterpret_cast<const std::uint8_t*>(id.data()), 24));
    case proto::RT5SVC_DEVICE_STATUS: {
      // As read by the library: byte 9 gives state 7 and byte 8 gives mode 1. Byte 11, set to 3,
      // is reported as flag 1.
      auto r = reply(0, 12);
      r[8] = 1;
      r[9] = 7;
      r[11] = 3;
      return r;
    }
    case proto::RT5SVC_VERSION: {
      auto r = reply(0, 14);
      // Two little-endian version words at 4 and 8. The extra value is bytes 12–13, read
      // little-endian as 0x1234.
      base::writeLe32(r.data() + 4, 0x11223344);
      base::writeLe32(r.data() + 8, 0x55667788);
      r[12] = 0x34;
      r[13] = 0x12;
      return r;
    }
    case proto::RT5SVC_SYSTEM_MODE: return std::nullopt;
    default: return reply(0, e.replySize);
    }
  };
  int state = 0, mode = 0, flag = 0;
  EXPECT_EQ(library().rt5GetDeviceStatus(&state, &mode, &flag), SPTIERR_BUSY); // no session yet
  // The drive string is accepted in lower case.
  ASSERT_EQ(library().rt5OpenDevice("e:"), 0);
  EXPECT_EQ(library().rt5OpenDevice("E:"), SPTIERR_BUSY);
  ASSERT_EQ(library().rt5GetDeviceStatus(&state, &mode, &flag), 0);
  EXPECT_EQ(state, 7);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(flag, 1);
  RT5VersionInfo version{};
  std::uint16_t extra = 0;
  ASSERT_EQ(library().rt5GetVersionInfo(&version, &extra), 0);
  EXPECT_EQ(version.words[0], 0x11223344u);
  EXPECT_EQ(version.words[1], 0x55667788u);
  EXPECT_EQ(version.words[2], 0u);
  EXPECT_EQ(extra, 0x1234);
  // A failed system-mode exchange is a pipe failure and ends the session.
  EXPECT_EQ(library().rt5SetSystemMode(), SPTIERR_NO_RESPONSE);
  EXPECT_FALSE(library().sessionOpen());
  EXPECT_EQ(library().rt5GetDeviceStatus(&state, &mode, &flag), SPTIERR_BUSY);

  id = "QUENBAR DVR";
  id.resize(24, ' ');
  // With a plain identification the open is refused with NO_DEVICE, and the selected drive is
  // still released.
  EXPECT_EQ(library().rt5OpenDevice("E:"), SPTIERR_NO_DEVICE);
  EXPECT_FALSE(library().sessionOpen());
  EXPECT_EQ(service->controls.back(), proto::RT5SVC_RELEASE);
}

// A failed exchange with the service says nothing about the drive: it is asked again. A drive
// that still cannot be reached, like one the service refuses to select, is no recorder, and the
// scan that identified another drive succeeds.
TEST_F(ServiceRoad, TheDriveCheckAsksAFailedExchangeAgainAndSucceedsWhenAnyDriveAnswers) {
  struct Case {
    const char* name;
    // The first lostForE exchanges on E (or all, if -1) get no reply. A value of 1 loses the
    // identify; any other value loses selects.
    int lostForE; // exchanges for E that get no reply (-1: every one)
    bool refuseE;
    int result;
    DeviceHandle e;
    bool loseG = false; // G's exchanges are lost as E's are
  };
  const Case cases[] = {
      {"a select lost on the old and on a new connection", 2, false, 1, 5},
      {"a lost identify", 1, false, 1, 5},
      {"E never answers", -1, false, 1, 0},
      {"E is not served", 0, true, 1, 0},
      {"no drive ever answers", -1, false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto link = std::make_shared<ScriptedService>();
    char selected = 0;
    int losses = 0;
    link->answer = [&](const Exchange& e) -> std::optional<std::vector<std::uint8_t>> {
      // Byte 4 of the select request is the drive letter, so later exchanges are attributed to it.
      if (e.code == proto::RT5SVC_SELECT_DRIVE) selected = static_cast<char>(e.request[4]);
      if ((selected == 'E' || (selected == 'G' && c.loseG)) && (c.lostForE < 0 || losses < c.lostForE) &&
          (e.code == proto::RT5SVC_SELECT_DRIVE) == (c.lostForE != 1)) {
        ++losses;
        return std::nullopt;
      }
      if (e.code == proto::RT5SVC_SELECT_DRIVE) return reply(selected == 'E' && c.refuseE ? 1 : 0, e.replySize);
      const std::string id = "QUENBAR DVR             ";
      return reply(0, e.replySize, std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size()));
    };
    Environment env;
    env.road = RoadKind::Service;
    env.service = link;
    env.sleep = [](std::chrono::milliseconds) {};
    // The paths do not exist, so only the service's answers can identify a drive.
    env.drives = [] { return std::vector<DriveEntry>{{'E', "/nonexistent/E"}, {'G', "/nonexistent/G"}}; };
    Library scan(std::move(env));
    DriveHandleTable table{};
    EXPECT_EQ(scan.checkDrive(&table), c.result);
    EXPECT_EQ(table.entries[5], c.e);
    // G at index 7 carries handle 7 (generic, no kind bits) unless its exchanges are lost too.
    EXPECT_EQ(table.entries[7], c.loseG ? 0u : 7u);
  }
}

} // namespace
} // namespace quenbar::kestrom
