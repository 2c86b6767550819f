// Protocol tests of the simulated recorder on the in-process bus: commands in, statuses and
// replies out, ECC-protected file units, the recording stream, and injected faults.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "platform/usb/sim_bus.h"
#include "proto/ecc.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::sim {
namespace {

struct Got {
  usb::TransferStatus status;
  std::vector<std::uint8_t> data;
};

class RecorderTest : public testing::Test {
protected:
  void SetUp() override {
    RecorderContent c = generatedContent(false);
    // Folder 1 gains file 7 with 1000 bytes of 0x5A. That makes two units: 512 bytes in the first
    // and 488 in the second, followed by zero padding.
    c.folders[1].push_back(makeVoiceFile(7, std::vector<std::uint8_t>(1000, 0x5A)));
    recorder = std::make_shared<WavRecorder>(c);
    host = bus.hostDevice(bus.plug(recorder));
  }
  // With inLength set, the transfer reads into a zeroed buffer of that length; otherwise it sends
  // `out`. It blocks until the callback runs, then trims the buffer to the bytes actually moved.
  Got transfer(std::size_t pipe, std::vector<std::uint8_t> out, std::uint32_t inLength = 0,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    auto t = std::make_shared<usb::Transfer>();
    std::vector<std::uint8_t> buf = inLength ? std::vector<std::uint8_t>(inLength) : out;
    t->pipe = pipe;
    t->buffer = buf.data();
    t->length = static_cast<std::uint32_t>(buf.size());
    t->timeout = timeout;
    std::promise<void> done;
    // The callback takes `done` by reference, which holds only because the wait below keeps this
    // frame alive until it has run.
    t->callback = [&](usb::Transfer&) { done.set_value(); };
    EXPECT_EQ(host->submit(t), usb::UsbError::Success);
    done.get_future().wait();
    buf.resize(t->actualLength);
    return {t->status, buf};
  }
  void send(std::vector<std::uint8_t> cmd) {
    // Commands go out in whole 64-byte packets: a 4-byte command becomes 64 bytes and a 100-byte
    // one becomes 128.
    cmd.resize((cmd.size() + 63) / 64 * 64);
    ASSERT_EQ(transfer(kCommandPipe, cmd).status, usb::TransferStatus::Completed);
  }
  Got status() {
    auto g = transfer(kStatusPipe, {}, 8);
    // Padding to 8 keeps data[0] and data[1] readable after a stall, a timeout or a zero-length
    // status.
    g.data.resize(8, 0xEE); // 0xEE: no status came
    return g;
  }
  // Each request asks only for the bytes still missing, so a reply that comes in pieces is joined
  // again. The loop stops at the first transfer that does not complete, so the result can be
  // shorter than n.
  std::vector<std::uint8_t> read(std::uint32_t n) {
    std::vector<std::uint8_t> all;
    while (all.size() < n) {
      auto g = transfer(kDataPipe, {}, n - static_cast<std::uint32_t>(all.size()));
      if (g.status != usb::TransferStatus::Completed) break;
      all.insert(all.end(), g.data.begin(), g.data.end());
    }
    return all;
  }
  // Targets folder 1's file 7 and starts its read, taking every status on the way.
  void startReadOfFile7() {
    // The select (0x18) answers with a status, a 64-byte size reply and a closing status. Only
    // then does 0x80 start the units on the data pipe.
    send({0x18, 1, 7, 0});
    status();
    read(64);
    status();
    send({0x80});
    status();
  }

  usb::SimBus bus;
  std::shared_ptr<WavRecorder> recorder;
  std::shared_ptr<usb::UsbDevice> host;
};

TEST_F(RecorderTest, DeviceInfoIsAStatusAPaddedReplyAndAStatus) {
  send({0xB2});
  auto s = status();
  ASSERT_EQ(s.data.size(), 8u);
  // A first byte of 6 marks a valid status (5 reads as not yet valid below), and data[1] is the
  // command's result.
  EXPECT_EQ(s.data[0], 6);
  EXPECT_EQ(s.data[1], 0);
  auto reply = read(64);
  ASSERT_EQ(reply.size(), 64u);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 8), "TMX-SIM1");
  EXPECT_EQ(status().data[1], 0);
  // Nothing more is pending: a further status read waits and times out.
  EXPECT_EQ(transfer(kStatusPipe, {}, 8, std::chrono::milliseconds(50)).status, usb::TransferStatus::TimedOut);
}

TEST_F(RecorderTest, ListingsWalkEachFolderAndEndWithResultOne) {
  struct Case {
    std::uint8_t folder;
    std::size_t files;
  };
  // Folder 1 holds the two generated files plus file 7, which gives 3.
  for (auto c : {Case{1, 3}, Case{2, 1}, Case{3, 0}, Case{4, 1}}) {
    send({0x47, c.folder});
    EXPECT_EQ(status().data[1], 0);
    auto count = read(64);
    // The count is little-endian in the first two bytes of the reply.
    EXPECT_EQ(count[0] | (count[1] << 8), static_cast<int>(c.files));
    status();
    // The loop runs files + 1 times: 0x40 asks for the first entry and 0x41 for each next one. One
    // request past the last file answers with result 1, so an empty folder (folder 3) ends at its
    // first 0x40.
    for (std::size_t i = 0; i <= c.files; ++i) {
      send({static_cast<std::uint8_t>(i == 0 ? 0x40 : 0x41), c.folder});
      auto s = status();
      if (i == c.files) {
        EXPECT_EQ(s.data[1], 1) << "end of folder " << int(c.folder);
        break;
      }
      EXPECT_EQ(s.data[1], 0);
      EXPECT_EQ(read(384).size(), 384u);
      status();
    }
  }
  send({0x47, 5});
  EXPECT_EQ(status().data[1], 248);
}

TEST_F(RecorderTest, FileReadSendsEccProtectedUnitsEndingWithTheLastUnitFlag) {
  send({0x18, 1, 7, 0});
  EXPECT_EQ(status().data[1], 0);
  auto size = read(64);
  EXPECT_EQ(size[0] | (size[1] << 8), 1000);
  status();
  send({0x80});
  EXPECT_EQ(status().data[1], 0);
  auto units = read(2 * kUnitSize);
  ASSERT_EQ(units.size(), 2 * kUnitSize);
  // Byte 0 of a unit is 1 while more units follow and 0 on the last one.
  EXPECT_EQ(units[0], 1);
  EXPECT_EQ(units[kUnitSize], 0) << "second unit is the last";
  for (std::size_t u = 0; u < 2; ++u) {
    auto* unit = units.data() + u * kUnitSize;
    EXPECT_EQ(unit[1], 1);
    // Each unit's ECC covers two 256-byte halves of data starting at offset 2.
    EXPECT_EQ(proto::CorrectionECC(unit + 2, unit + proto::kUnitEccFirstHalf), proto::kEccNoError);
    EXPECT_EQ(proto::CorrectionECC(unit + 2 + 256, unit + proto::kUnitEccSecondHalf), proto::kEccNoError);
  }
  // File byte 999 lies 487 bytes into the second unit, after its 2-byte header; byte 1000 is the
  // first byte of padding.
  EXPECT_EQ(units[2 + 999 - 512 + kUnitSize], 0x5A);
  EXPECT_EQ(units[2 + 1000 - 512 + kUnitSize], 0) << "the last unit is zero-padded";
  EXPECT_EQ(status().data[1], 0) << "a status follows the last unit";
}

TEST_F(RecorderTest, BitFlipsInDataAndEccAreas) {
  Faults f;
  // As the checks below show, the first field picks the unit and the second the byte. One flip in
  // unit 0's data is corrected, two in unit 1's first half cannot be, and one in unit 0's second
  // ECC area reports an area error.
  f.flips = {{0, 2 + 200, 3}, {1, 2 + 10, 0}, {1, 2 + 11, 0}, {0, proto::kUnitEccSecondHalf, 1}};
  recorder->setFaults(f);
  startReadOfFile7();
  auto units = read(2 * kUnitSize);
  ASSERT_EQ(units.size(), 2 * kUnitSize);
  auto* u0 = units.data();
  auto* u1 = units.data() + kUnitSize;
  EXPECT_EQ(proto::CorrectionECC(u0 + 2, u0 + proto::kUnitEccFirstHalf), proto::kEccCorrected);
  EXPECT_EQ(u0[2 + 200], 0x5A);
  EXPECT_EQ(proto::CorrectionECC(u0 + 2 + 256, u0 + proto::kUnitEccSecondHalf), proto::kEccAreaError);
  EXPECT_EQ(proto::CorrectionECC(u1 + 2, u1 + proto::kUnitEccFirstHalf), proto::kEccUncorrectable);
}

TEST_F(RecorderTest, StatusAndResultFaults) {
  Faults f;
  f.invalidStatus = 2;
  f.result = 241;
  recorder->setFaults(f);
  // The result fault lands on the first command only; each of the two commands shows one status
  // that is not yet valid before its real one.
  send({0xF0});
  auto s = status();
  EXPECT_EQ(s.data[0], 5) << "not yet valid";
  s = status();
  EXPECT_EQ(s.data[0], 6);
  EXPECT_EQ(s.data[1], 241);
  send({0xF0});
  EXPECT_EQ(status().data[0], 5);
  EXPECT_EQ(status().data[1], 0);

  f = {};
  f.stall[kStatusPipe] = 1;
  f.zeroLength[kStatusPipe] = 1;
  recorder->setFaults(f);
  send({0xF0});
  // A stalled read, then a zero-length one, each use up one status read; the third read gets the
  // real status.
  EXPECT_EQ(status().status, usb::TransferStatus::Stall);
  auto zero = transfer(kStatusPipe, {}, 8);
  EXPECT_EQ(zero.status, usb::TransferStatus::Completed);
  EXPECT_TRUE(zero.data.empty());
  EXPECT_EQ(status().data[1], 0);
}

TEST_F(RecorderTest, SplitRepliesAndSilentCommandPipe) {
  Faults f;
  f.splitBytes = 10;
  f.silence[kCommandPipe] = 1;
  recorder->setFaults(f);
  std::vector<std::uint8_t> cmd(64, 0);
  cmd[0] = 0xB2;
  // The silenced pipe swallows this first command, so only the resend below gets an answer.
  EXPECT_EQ(transfer(kCommandPipe, cmd, 0, std::chrono::milliseconds(50)).status, usb::TransferStatus::TimedOut);
  send({0xB2});
  status();
  auto first = transfer(kDataPipe, {}, 64);
  // With splitBytes at 10, the 64-byte reply comes as 10 bytes, then the remaining 54.
  EXPECT_EQ(first.data.size(), 10u);
  EXPECT_EQ(read(54).size(), 54u);
}

TEST_F(RecorderTest, RecordingStreamRunsUntilVendorStop) {
  // An interval of 0 lets blocks flow at once, so only the vendor request 0x60 ends the stream.
  recorder->setBlockInterval(std::chrono::milliseconds(0));
  send({0xC0, 0, 1});
  EXPECT_EQ(status().data[1], 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(512).size(), 512u);
  EXPECT_EQ(usb::controlRequestSync(*host, {usb::kRequestTypeVendorOut, 0x60, 0, 0}, std::chrono::seconds(1)),
            usb::UsbError::Success);
  EXPECT_GE(recorder->streamBlocksSent(), 3u);
  EXPECT_EQ(transfer(kDataPipe, {}, 512, std::chrono::milliseconds(50)).status, usb::TransferStatus::TimedOut);
  // The stop answers with one status of its own and nothing else.
  auto s = status();
  EXPECT_EQ(s.data[0], 6);
  EXPECT_EQ(s.data[1], 0);
  EXPECT_EQ(transfer(kStatusPipe, {}, 8, std::chrono::milliseconds(50)).status, usb::TransferStatus::TimedOut);
}

// The stream keeps the pace of the audio its blocks hold in the mode recording started with:
// no block before its audio was recorded, each one as soon as it was.
TEST_F(RecorderTest, TheRecordingStreamKeepsThePaceOfEachMode) {
  std::atomic<std::int64_t> nowUs{0};
  recorder->setClock([&] { return std::chrono::nanoseconds(std::chrono::microseconds(nowUs.load())); });
  struct Case {
    std::uint8_t mode;
    std::int64_t blockUs;
  } cases[] = {{0, 130202}, {1, 234609}, {2, 86322}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mode});
    nowUs = 0;
    send({0xC0, c.mode, 1});
    EXPECT_EQ(status().data[1], 0);
    // A 30 ms read that times out means no block is ready yet.
    auto none = [&] {
      return transfer(kDataPipe, {}, 512, std::chrono::milliseconds(30)).status == usb::TransferStatus::TimedOut;
    };
    EXPECT_TRUE(none());
    nowUs = c.blockUs - 2;
    EXPECT_TRUE(none());
    nowUs = 3 * c.blockUs;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(512).size(), 512u) << i;
    EXPECT_TRUE(none());
    EXPECT_EQ(usb::controlRequestSync(*host, {usb::kRequestTypeVendorOut, 0x60, 0, 0}, std::chrono::seconds(1)),
              usb::UsbError::Success);
    status();
  }
}

TEST_F(RecorderTest, StopAndBusResetDropUnreadStatusesAndAnswerWithTheirOwn) {
  Faults f;
  // The loop runs the same dialogue with each of the two vendor requests; `f` keeps result 248 and
  // is set again on each pass.
  for (std::uint8_t request : {0x60, 0xF7}) {
    // A listing whose reply and closing status the host never read, then an injected failure.
    send({0x40, 1});
    f.result = 248;
    recorder->setFaults(f);
    send({0x47, 1});
    // By now an unread listing reply, its status and a failed command are pending. The request
    // drops them all and leaves only its own status of 6 and 0.
    EXPECT_EQ(usb::controlRequestSync(*host, {usb::kRequestTypeVendorOut, request, 0, 0}, std::chrono::seconds(1)),
              usb::UsbError::Success);
    auto s = status();
    EXPECT_EQ(s.data[0], 6) << int(request);
    EXPECT_EQ(s.data[1], 0) << int(request);
    EXPECT_EQ(transfer(kStatusPipe, {}, 8, std::chrono::milliseconds(50)).status, usb::TransferStatus::TimedOut);
    EXPECT_EQ(transfer(kDataPipe, {}, 64, std::chrono::milliseconds(50)).status, usb::TransferStatus::TimedOut);
    // The dialogue goes on in step: the next command's status is its own.
    send({0x47, 2});
    EXPECT_EQ(status().data[1], 0);
    EXPECT_EQ(read(64).size(), 64u);
    EXPECT_EQ(status().data[1], 0);
  }
}

TEST_F(RecorderTest, DeleteClockAndUpload) {
  send({0xA0, 1, 7, 0});
  EXPECT_EQ(status().data[1], 0);
  send({0x18, 1, 7, 0});
  // Selecting the deleted file answers with result 1.
  EXPECT_EQ(status().data[1], 1);
  std::vector<std::uint8_t> clock = {0x90};
  for (char c : std::string("070102030405")) clock.push_back(static_cast<std::uint8_t>(c));
  send(clock);
  EXPECT_EQ(status().data[1], 0);
  EXPECT_EQ(recorder->content().clock, "070102030405");
  send({0x90, 'x'});
  // A clock string that is not digits is refused with 248.
  EXPECT_EQ(status().data[1], 248);

  std::vector<std::uint8_t> open(15, 0);
  open[0] = 0xE1;
  open[1] = 3;
  open[10] = 100; // the header's third value: 100 bytes
  send(open);
  EXPECT_EQ(status().data[1], 0);
  // `send` pads these 100 bytes to 128, yet the stored file has exactly 100, so the size in the
  // header sets the file's length.
  send(std::vector<std::uint8_t>(100, 0x33));
  EXPECT_EQ(status().data[1], 0);
  auto c = recorder->content();
  ASSERT_EQ(c.folders[3].size(), 1u);
  EXPECT_EQ(c.folders[3][0].data, std::vector<std::uint8_t>(100, 0x33));
}

TEST_F(RecorderTest, UnplugMidTransfer) {
  Faults f;
  // After one unit the recorder calls its unplug request. Here that request empties the bus, so
  // later submits fail with NoDevice.
  f.unplugAfterUnits = 1;
  recorder->setFaults(f);
  std::promise<void> unplugged;
  recorder->setUnplugRequest([&] {
    bus.unplugAll();
    unplugged.set_value();
  });
  startReadOfFile7();
  EXPECT_EQ(read(kUnitSize).size(), kUnitSize);
  unplugged.get_future().wait();
  auto t = std::make_shared<usb::Transfer>();
  std::uint8_t b[8];
  t->pipe = kDataPipe;
  t->buffer = b;
  t->length = 8;
  EXPECT_EQ(host->submit(t), usb::UsbError::NoDevice);
}

// The unplug, once asked, may take a while to reach the bus; meanwhile the recorder sends
// nothing more, so a read in flight cannot finish on a recorder that is being pulled out.
TEST_F(RecorderTest, NothingMoreComesOnceTheUnplugIsAsked) {
  Faults f;
  f.unplugAfterUnits = 1;
  recorder->setFaults(f);
  std::promise<void> asked, go;
  std::shared_future<void> goFuture = go.get_future().share();
  // The unplug runs on a thread of its own: the test ends only once it is over, as it unplugs
  // from the test's bus.
  auto unplugged = std::make_shared<std::promise<void>>();
  std::future<void> unpluggedFuture = unplugged->get_future();
  // `goFuture` and `unplugged` are captured by value, so they stay valid for the callback
  // whichever thread runs it. `asked` and `bus` are captured by reference and outlive it, because
  // the test waits on `unpluggedFuture`.
  recorder->setUnplugRequest([&, goFuture, unplugged] {
    asked.set_value();
    goFuture.wait();
    bus.unplugAll();
    unplugged->set_value();
  });
  startReadOfFile7();
  EXPECT_EQ(read(kUnitSize).size(), kUnitSize);
  asked.get_future().wait();
  // While `go` holds the unplug back, both pipes stay quiet for the full 300 ms.
  EXPECT_EQ(transfer(kDataPipe, {}, kUnitSize, std::chrono::milliseconds(300)).status, usb::TransferStatus::TimedOut);
  EXPECT_EQ(transfer(kStatusPipe, {}, 8, std::chrono::milliseconds(300)).status, usb::TransferStatus::TimedOut);
  go.set_value();
  unpluggedFuture.wait();
}

TEST(RecorderContentTest, GeneratedContentHoldsWholeAdpcmBlocks) {
  auto c = generatedContent(false);
  EXPECT_EQ(c.folders[1].size(), 2u);
  EXPECT_TRUE(c.folders[3].empty());
  for (auto& [folder, files] : c.folders)
    for (auto& f : files) {
      EXPECT_GT(f.data.size(), 512u);
      // Every generated file is a whole number of 512-byte blocks and longer than one block.
      EXPECT_EQ(f.data.size() % 512, 0u);
    }
}

} // namespace
} // namespace quenbar::sim
