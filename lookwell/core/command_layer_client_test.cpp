// The command-layer client over a fake command layer: the commands and their blocks, and what a
// new drive list of storage recorders starts.
#include "lookwell/core/command_layer_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/recording_starter.h"
#include "lookwell/core/testing/registry.h"
#include "platform/win/window.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;

// The command layer as the detector sees it: identity blocks by device, configuration objects by
// tag, and the commands in order.
class FakeZel final : public ZelCommandSink {
public:
  // Every command is logged with its flags before it is answered, so tests can count and order
  // them.
  std::uint32_t zelSendCommand(std::uint16_t, std::uint32_t message, std::uint32_t flags, void* params) override {
    commands.push_back({message, flags});
    switch (message) {
    case MCI_OPEN:
      // The id has a bit above 16 set, to check that the client keeps only 5.
      static_cast<OpenParms*>(params)->deviceId = 0x10005;
      openedType = static_cast<OpenParms*>(params)->deviceType;
      return 0;
    case MCI_DVR_GETRIO: {
      auto* p = static_cast<GetRioParms*>(params);
      // Fails the test unless GetRio reset the shared size word to kRioSize.
      EXPECT_EQ(*p->bufferSize, kRioSize);
      std::uint8_t* rio = static_cast<std::uint8_t*>(p->buffer);
      // The model text goes at offset 12, where ReadRecorderIdentity takes it from.
      std::memcpy(rio + 12, model.data(), std::min<std::size_t>(8, model.size()));
      return 0;
    }
    case MCI_DVR_GETZEL: {
      auto* p = static_cast<GetZelParms*>(params);
      zelSizes.push_back(*p->bufferSize);
      // A short buffer gets the needed size written back and a result whose low 16 bits are 578,
      // so the client's cast has to drop the upper bit to see kInsufficientBuffer.
      if (*p->bufferSize < zelNeeded) {
        *p->bufferSize = zelNeeded;
        return 0x10000 | 578;
      }
      return 0;
    }
    case MCI_DVR_GETZELOBJECT1: {
      auto* p = static_cast<GetZelObjectParms*>(params);
      // The size of each object request is logged, to check the per-tag sizes.
      sizes.push_back(*p->bufferSize);
      // Only RMEN gets content, so bytes 23 and 30 are the test's to set; QUEN stays as zeroed by
      // the client.
      if (p->tag == ZelTag("RMEN")) std::memcpy(p->buffer, rmen, sizeof rmen);
      return 0;
    }
    case MCI_DVR_LAUNCH_INFO: {
      auto* p = static_cast<BufferParms*>(params);
      *p->bufferSize = launchInfoSize;
      // The bit is written only on the second pass, when a buffer exists and reaches byte 66.
      if (p->buffer && launchInfoSize > 66) static_cast<std::uint8_t*>(p->buffer)[66] = launchBit;
      return 0;
    }
    // Unknown messages return a value with bits above 16 set, to show the truncation of results.
    default: return 0x10000 | 0x113;
    }
  }
  struct Command {
    std::uint32_t message, flags;
  };
  std::vector<Command> commands;
  std::string openedType;
  std::string model = "PH-7100 ";
  std::uint8_t rmen[48] = {};
  std::vector<std::uint32_t> sizes;
  std::vector<std::uint32_t> zelSizes;
  // The default equals kZelSize, so no second configuration read happens unless a test raises it.
  std::uint32_t zelNeeded = 861;
  std::uint32_t launchInfoSize = 0;
  std::uint8_t launchBit = 0;
  int count(std::uint32_t message) const {
    int n = 0;
    for (const Command& c : commands) n += c.message == message;
    return n;
  }
};

class StorageDrivesTest : public ::testing::Test {
protected:
  void SetUp() override {
    DetectorServices s;
    s.starter = starter_;
    s.os = OsCode{1281, 1281};
    devices_ = std::make_unique<DeviceManager>(app_, flags_, s);
    // Opened before the drive handler exists, so commands[0] is always the open.
    client_.Open(0x1234);
    drives_ = std::make_unique<StorageDrives>(client_, *devices_, flags_);
    // Records each question and answers with confirmAnswer_, so cases can refuse the start.
    drives_->confirmStart = [this](int seconds, const std::string& model) {
      confirmations_.push_back({seconds, model});
      return confirmAnswer_;
    };
    setUserString(rowKey(kRowPH440), "PATH", "/opt/b/Quillpane.exe");
    // Auto-run is enabled, so a dictation launch shows up as a started program.
    app_.m_nAutoRunSingleEdition = app_.m_nAutoRunPH440 = 1;
  }
  void list(std::initializer_list<std::pair<int, std::uint32_t>> drives) {
    DriveTable table{};
    // Drives that are not named stay 0, meaning empty.
    for (auto [drive, handle] : drives) table[drive] = handle;
    drives_->OnConnectedDevices(static_cast<std::uint32_t>(drives.size()), table);
  }

  AppFields app_;
  FrameFlags flags_;
  std::shared_ptr<RecordingStarter> starter_ = std::make_shared<RecordingStarter>();
  std::unique_ptr<DeviceManager> devices_;
  FakeZel zel_;
  CommandLayerClient client_{&zel_};
  std::unique_ptr<StorageDrives> drives_;
  std::vector<std::pair<int, std::string>> confirmations_;
  bool confirmAnswer_ = true;
};

TEST_F(StorageDrivesTest, OpenAndCloseUseTheDeviceTypeAndKeepTheLow16BitsOfTheId) {
  EXPECT_EQ(zel_.openedType, kDeviceTypeName);
  EXPECT_EQ(zel_.commands[0].flags, kOpenFlags);
  EXPECT_EQ(client_.DeviceId(), 5);
  client_.Close();
  client_.Close();
  // The second Close finds a zero id and sends nothing.
  EXPECT_EQ(zel_.count(MCI_CLOSE), 1);
  // Results lose their upper 16 bits.
  EXPECT_EQ(client_.Refresh(kMciNotify), 0x113);
}

// The first list only records its recorders, and clears the first-list flag.
TEST_F(StorageDrivesTest, TheFirstListRecordsRecordersWithoutStartingAnything) {
  list({{5, 0x0005}});
  EXPECT_TRUE(starter_->started().empty());
  EXPECT_EQ(std::string(devices_->m_drives[4].modelName), "PH-7100 ");
  EXPECT_EQ(devices_->PendingHandOverCode(), HANDOVER_GENERIC);
  EXPECT_EQ(drives_->m_bInitialDriveList, 0);
  list({{5, 0x0005}}); // the same recorder again is no arrival
  EXPECT_TRUE(starter_->started().empty());
}

TEST_F(StorageDrivesTest, ANewRecorderStartsTheDictationRulesWithItsHandOver) {
  // An empty first list uses up the first-list flag, so the next list counts as arrivals.
  list({});
  list({{4, 0x0404}, {6, 0x0106}}); // a folder drive (no command), then an RT-5 recorder
  // Neither drive is of the generic kind, so no identity block is asked for.
  EXPECT_EQ(zel_.count(MCI_DVR_GETRIO), 0);
  EXPECT_EQ(devices_->PendingHandOverCode(), HANDOVER_RT5); // the last one's values
  EXPECT_EQ(devices_->PendingDeviceValue(), 0x0106u);
  EXPECT_EQ(devices_->m_strDriveText, "F:\\");
  // Dictation for the folder drive; for the RT-5 recorder its music utility (with the drive letter) and
  // dictation as well.
  std::vector<Started> started = starter_->started();
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[0].program, "/opt/b/Quillpane.exe");
  EXPECT_EQ(std::filesystem::path(started[1].program).filename(), kUtilityProgram);
  EXPECT_EQ(started[1].args, (std::vector<std::string>{"F"}));
  EXPECT_EQ(started[2].program, "/opt/b/Quillpane.exe");
}

TEST_F(StorageDrivesTest, ConfirmationIsAskedOnlyForGenericRecordersItsRecordAllows) {
  setUserDword(rowKey(kRowPH6100), "Startup Confirm", 1);
  setUserDword(rowKey(kRowPH6100), "Confirm Time", 7);
  struct Case {
    std::uint8_t byte23, byte30;
    bool answer;
    bool asked, started;
  } cases[] = {
      {0, 0, true, true, true}, {0, 0, false, true, false}, {1, 0, false, false, true}, {0, 0xFA, false, false, true}};
  list({});
  for (const Case& c : cases) {
    starter_->clear();
    confirmations_.clear();
    std::memset(zel_.rmen, 0, sizeof zel_.rmen);
    zel_.rmen[23] = c.byte23;
    zel_.rmen[30] = c.byte30;
    confirmAnswer_ = c.answer;
    list({{8, 0x0008}});
    EXPECT_EQ(confirmations_.size(), c.asked ? 1u : 0u) << int(c.byte23) << " " << int(c.byte30);
    if (c.asked) {
      EXPECT_EQ(confirmations_[0], (std::pair<int, std::string>{7, "PH-7100 "}));
    }
    EXPECT_EQ(starter_->started().size(), c.started ? 1u : 0u);
    // The recorder leaving between cases makes each next list an arrival again.
    list({}); // the recorder leaves: its record goes
    EXPECT_EQ(devices_->m_drives[7].modelName[0], '\0');
  }
  // Each of the four arrivals reads QUEN and then RMEN, with their fixed sizes.
  EXPECT_EQ(zel_.sizes, (std::vector<std::uint32_t>{12, 48, 12, 48, 12, 48, 12, 48}));
}

// The configuration block is asked for whole: 861 bytes, or once more with the size a recorder
// reports for a longer block (within a block's 16-bit total).
TEST_F(StorageDrivesTest, TheConfigurationBlockIsReadWhole) {
  setUserDword(rowKey(kRowPH6100), "Startup Confirm", 1);
  list({});
  struct Case {
    std::uint32_t needed;
    std::vector<std::uint32_t> asked;
  } cases[] = {{861, {861}}, {900, {861, 900}}, {0x10000, {861}}};
  for (const Case& c : cases) {
    zel_.zelSizes.clear();
    zel_.zelNeeded = c.needed;
    list({{8, 0x0008}});
    EXPECT_EQ(zel_.zelSizes, c.asked) << c.needed;
    list({});
  }
}

TEST_F(StorageDrivesTest, ListsAreDroppedWhileADictationProgramRunsOrTheConsoleIsAway) {
  list({});
  flags_.m_bConsoleDisconnected = 1;
  list({{3, 0x0003}});
  flags_.m_bConsoleDisconnected = 0;
  EXPECT_EQ(drives_->m_driveTable[3], 0u); // the copy stays as it was
  for (const char* className : {"dictation", "Typist"}) {
    // A window of the given class name exists only while this one list is handled.
    win::WindowHandle program = win::createWindow([](auto...) { return std::intptr_t{0}; }, {true, className, ""});
    list({{3, 0x0003}});
    win::destroyWindow(program);
    EXPECT_EQ(drives_->m_driveTable[3], 0u) << className;
    EXPECT_TRUE(starter_->started().empty()) << className;
  }
  // The dropped lists left drive 3 empty in the copy, so this list is still an arrival.
  list({{3, 0x0003}});
  EXPECT_EQ(starter_->started().size(), 1u);
  // A kind the detector does not know is skipped.
  list({{3, 0x0003}, {9, 0x0909}});
  // Drive 3 stays present, and drive 9's kind has no code, so nothing new starts.
  EXPECT_EQ(starter_->started().size(), 1u);
}

TEST_F(StorageDrivesTest, ARecorderMovingToAnotherLetterIsHandledAsNew) {
  list({{5, 0x0005}});
  // Drive 5 leaving and drive 7 arriving are handled together, and only the arrival starts
  // something.
  list({{7, 0x0007}});
  EXPECT_EQ(devices_->m_drives[4].modelName[0], '\0');
  EXPECT_EQ(std::string(devices_->m_drives[6].modelName), "PH-7100 ");
  EXPECT_EQ(starter_->started().size(), 1u);
}

TEST_F(StorageDrivesTest, ALaunchBitAnswerIsReadOnlyWhenItReachesByte66) {
  // 0 reports no size, 40 falls short of byte 66, 67 reaches it, and 100000 is over the limit and
  // refused.
  for (std::uint32_t size : {0u, 40u, 67u, 100000u}) {
    zel_.launchInfoSize = size;
    zel_.launchBit = 1;
    EXPECT_EQ(drives_->ReadStorageLaunchBit(0x0002), size == 67 ? 1 : 0) << size;
  }
  EXPECT_EQ(drives_->ReadStorageLaunchBit(0x0102), 0); // not the generic kind: nothing asked
}

TEST_F(StorageDrivesTest, AnUnknownObjectTagIsRefused) {
  std::uint8_t out[12];
  std::uint8_t source[kZelSize] = {};
  int before = zel_.count(MCI_DVR_GETZELOBJECT1);
  // The tag has no size, so nothing reaches the command layer.
  EXPECT_EQ(client_.GetZelObject1(ZelTag("XXXX"), out, source, kMciWait), 0xFFFF);
  EXPECT_EQ(zel_.count(MCI_DVR_GETZELOBJECT1), before);
}

TEST(HandOverCode, KindsMapToTheirCodes) {
  // Only the kind byte matters: the low byte 03 is the same in every case.
  EXPECT_EQ(HandOverCodeOfDevice(0x0003), 256);
  EXPECT_EQ(HandOverCodeOfDevice(0x0103), 512);
  EXPECT_EQ(HandOverCodeOfDevice(0x0203), 1024);
  EXPECT_EQ(HandOverCodeOfDevice(0x0303), 2048);
  EXPECT_EQ(HandOverCodeOfDevice(0x0403), 128);
  EXPECT_EQ(HandOverCodeOfDevice(0x0503), -1);
}

} // namespace
} // namespace quenbar::lookwell
