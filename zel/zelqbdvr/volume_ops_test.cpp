// Flush, eject and the mode change over fake volumes and a fake storage library; the Linux
// backend on a drive letter mapped to a plain folder.
#include "zel/zelqbdvr/volume_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/os/drives.h"
#include "zel/zelqbdvr/buttons.h"
#include "zel/zelqbdvr/device_test_support.h"

namespace quenbar::zel {
namespace {

using std::chrono::milliseconds;
using testing::TestDriver;
using Log = std::vector<std::string>;

using testing::kDriveE;

// Each test gets its own fake driver. The context is built from its services, and the storage is
// loaded so that ctx_.storage() answers from the fake library.
class VolumeTest : public ::testing::Test {
protected:
  VolumeTest() : ctx_(driver_.services()) { ctx_.loadStorage(); }
  TestDriver driver_;
  DriverContext ctx_;
};

TEST_F(VolumeTest, FlushLocksOnceAndWritesOut) {
  EXPECT_EQ(flushVolume(ctx_, kDriveE), 0u);
  EXPECT_EQ(driver_.volumes->log(), (Log{"open E", "lock", "flush", "unlock"}));
}

// flushVolume tries the lock once and never pauses, unlike the eject.
TEST_F(VolumeTest, FlushOfABusyVolumeFailsAfterOneLock) {
  driver_.volumes->lockFailures = 100;
  EXPECT_EQ(flushVolume(ctx_, kDriveE), static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_READY));
  EXPECT_EQ(driver_.volumes->log(), (Log{"open E", "lock"}));
  EXPECT_EQ(driver_.clock->slept(), 0);
}

// ejectVolume pauses before it checks the attempt count, so even the last failed lock sleeps: 20 ×
// 500 ms = 10 000 ms. The dismount is never reached.
TEST_F(VolumeTest, EjectRetriesTheLockTwentyTimesHalfASecondApart) {
  driver_.volumes->lockFailures = 100;
  EXPECT_EQ(ejectVolume(ctx_, kDriveE), static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_READY));
  EXPECT_EQ(driver_.volumes->count("lock"), 20);
  EXPECT_EQ(driver_.volumes->count("dismount"), 0);
  EXPECT_EQ(driver_.clock->slept(), 10'000);
}

// Two failed locks and a third that succeeds give three lock calls and two pauses: 2 × 500 ms =
// 1000 ms.
TEST_F(VolumeTest, EjectGoesOnOnceTheLockIsHad) {
  driver_.volumes->lockFailures = 2;
  EXPECT_EQ(ejectVolume(ctx_, kDriveE), 0u);
  EXPECT_EQ(driver_.volumes->log(),
            (Log{"open E", "lock", "lock", "lock", "dismount", "allowRemoval", "eject", "unlock"}));
  EXPECT_EQ(driver_.clock->slept(), 1000);
}

// A volume in use that the lock could not see (another user's files) shows at the unmount.
TEST_F(VolumeTest, EjectWaitsForABusyVolumeAsForTheLock) {
  // Three busy unmounts and a fourth that succeeds give four dismounts and three pauses: 1500 ms.
  driver_.volumes->busyDismounts = 3;
  EXPECT_EQ(ejectVolume(ctx_, kDriveE), 0u);
  EXPECT_EQ(driver_.volumes->count("dismount"), 4);
  EXPECT_EQ(driver_.volumes->count("eject"), 1);
  EXPECT_EQ(driver_.clock->slept(), 1500);

  // The dismount loop returns before it sleeps on the twentieth busy try, so there are only the 19
  // pauses between tries: 19 × 500 = 9500 ms, not the 10 000 ms of the lock loop.
  driver_.volumes->busyDismounts = 100;
  const auto before = driver_.clock->slept();
  EXPECT_EQ(ejectVolume(ctx_, kDriveE), static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_READY));
  EXPECT_EQ(driver_.clock->slept() - before, 9500) << "20 tries, the pauses between them";
}

TEST_F(VolumeTest, OpenOutcomesAndStepFailures) {
  struct Case {
    const char* what;
    bool opens;
    milliseconds openTakes;
    std::string failingStep;
    VolumeStep failure;
    std::uint32_t flush, eject;
  };
  // A volume that does not open gives 0 for the eject, because ejectVolume passes 0 as its
  // not-open code. The slow-open limit is a strict ">", so 6999 ms passes and 7000 ms is refused.
  // The eject has no flush step and the flush has no dismount, so those failures show in only one
  // column.
  const Case cases[] = {
      {"volume that does not open", false, milliseconds(0), "", VolumeStep::Failed, MCIERR_DEVICE_NOT_OPEN, 0},
      {"open took 7 s", true, milliseconds(7000), "", VolumeStep::Failed, MCIERR_ACCESS_DENIED, MCIERR_ACCESS_DENIED},
      {"open took 6999 ms", true, milliseconds(6999), "", VolumeStep::Failed, 0, 0},
      {"flush step fails", true, milliseconds(0), "flush", VolumeStep::Failed, MCIERR_DEVICE_NOT_READY, 0},
      {"unmount refused to this user", true, milliseconds(0), "dismount", VolumeStep::NotPermitted, 0,
       MCIERR_ACCESS_DENIED},
      {"eject fails", true, milliseconds(0), "eject", VolumeStep::Failed, 0, MCIERR_DEVICE_NOT_READY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool flush : {true, false}) {
      // A fresh driver and context for each case and each operation, so the logs and counters of
      // one run never reach the next.
      TestDriver driver;
      DriverContext ctx(driver.services());
      driver.volumes->opens = c.opens;
      driver.volumes->openTakes = c.openTakes;
      driver.volumes->failingStep = c.failingStep;
      driver.volumes->stepFailure = c.failure;
      EXPECT_EQ(flush ? flushVolume(ctx, kDriveE) : ejectVolume(ctx, kDriveE), flush ? c.flush : c.eject) << flush;
      // openTimed rejects a slow open before any step, so no lock shows in the log.
      if (c.openTakes > kSlowOpen) {
        EXPECT_EQ(driver.volumes->count("lock"), 0) << "no lock after a slow open";
      }
    }
  }
}

// Maps slot 5 to drive E and fills the slot's USB identity, which the sequence copies into the
// reserved HID slot.
class ModeChangeTest : public VolumeTest {
protected:
  ModeChangeTest() {
    ctx_.cache.entries[5] = kDriveE;
    auto& slot = ctx_.drives[5];
    slot.kind = DVRKIND_GENERIC;
    slot.vendorId = 0x33D1;
    slot.productId = 0x0101;
    slot.usbSupportClass = 0x0C;
    // The fake checks that the request offers 15 chars and writes 7 chars with no terminator. The
    // sequence zero-fills the buffer from the returned length, which is why the serial compares as
    // a string afterwards.
    driver_.storage->onGetSerialId = [this](DeviceHandle, char* buffer, int* length) {
      log_.push_back("serial");
      EXPECT_EQ(*length, 15);
      std::memcpy(buffer, "SN-0042", 7);
      *length = 7;
      return 0;
    };
    driver_.storage->onChangeMode2 = [this](DeviceHandle handle, int mode) {
      log_.push_back("mode " + std::to_string(mode));
      EXPECT_EQ(handle, kDriveE);
      return changeModeResult_;
    };
  }
  Log log_;
  int changeModeResult_ = 0;
  testing::RecordingWindow target_;
};

// With no earlier reservations, the first HID slot is the one taken. Its mode comes from the drive
// slot's usbSupportClass.
TEST_F(ModeChangeTest, SwitchesAndReservesAHidSlot) {
  ASSERT_EQ(modeChangeSequence(ctx_, 5, target_.handle()), 0u);
  EXPECT_EQ(log_, (Log{"serial", "mode 12"}));
  EXPECT_EQ(driver_.volumes->count("eject"), 1);
  const auto& slot = ctx_.hids[0];
  EXPECT_EQ(slot.window, target_.handle());
  EXPECT_EQ(slot.vendorId, 0x33D1);
  EXPECT_EQ(slot.productId, 0x0101);
  EXPECT_EQ(slot.mode, 0x0C);
  EXPECT_STREQ(slot.serial, "SN-0042");
  EXPECT_EQ(slot.deviceHandle, 0u) << "filled when the interface arrives";
}

// The recorder re-enumerates before it answers the mode command: the library's transfer error
// is the switch.
TEST_F(ModeChangeTest, TheRecorderLeavingTheBusIsTheSwitch) {
  changeModeResult_ = SPTIERR_TRANS_ERROR;
  ASSERT_EQ(modeChangeSequence(ctx_, 5, target_.handle()), 0u);
  EXPECT_EQ(ctx_.hids[0].vendorId, 0x33D1);
  EXPECT_STREQ(ctx_.hids[0].serial, "SN-0042");
}

// An eject of a volume that does not open returns 0, so the mode command is still sent.
TEST_F(ModeChangeTest, AVolumeThatDoesNotOpenStillSwitches) {
  driver_.volumes->opens = false;
  ASSERT_EQ(modeChangeSequence(ctx_, 5, target_.handle()), 0u);
  EXPECT_EQ(log_, (Log{"serial", "mode 12"}));
}

// Twenty failed locks make the eject return MCIERR_DEVICE_NOT_READY before the mode command. In
// the second half the switch is refused, and SPTIERR_NO_DEVICE comes back mapped.
TEST_F(ModeChangeTest, StopsAtTheFirstFailingStep) {
  driver_.volumes->lockFailures = 100;
  EXPECT_EQ(modeChangeSequence(ctx_, 5, target_.handle()), static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_READY));
  EXPECT_EQ(log_, (Log{"serial"})) << "a volume still in use is never switched away";

  log_.clear();
  driver_.volumes->lockFailures = 0;
  changeModeResult_ = SPTIERR_NO_DEVICE;
  EXPECT_EQ(modeChangeSequence(ctx_, 5, target_.handle()), static_cast<std::uint32_t>(MCIERR_SPTI_NO_DEVICE));
  EXPECT_TRUE(hasFreeHidSlot(ctx_));
  EXPECT_EQ(ctx_.hids[0].vendorId, 0u) << "nothing reserved for a recorder that did not switch";
}

// Every reservable slot is filled first. Neither the storage fake nor the volumes see any call,
// because the free-slot check comes before the serial read.
TEST_F(ModeChangeTest, NoFreeHidSlotLeavesTheRecorderAlone) {
  const char serial[16] = "X";
  for (unsigned n = 0; n < kReservableHidSlots; ++n) ASSERT_TRUE(reserveHidSlot(ctx_, 1, 1, 1, serial, 0));
  EXPECT_EQ(modeChangeSequence(ctx_, 5, target_.handle()), static_cast<std::uint32_t>(MCIERR_DEVICE_BUSY));
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(driver_.volumes->log().empty());
}

// The Linux backend runs on E mapped to a plain folder. The flush locks when no process holds
// files under the folder and syncs through the folder's handle. The eject stops at mounted(),
// because nothing is mounted at the folder.
TEST(LinuxVolumes, FlushOfAFolderDriveSyncsAndEjectHasNothingToDo) {
  const auto folder = std::filesystem::path(std::getenv("QUENBAR_ROOT")) / "linux-volume";
  std::filesystem::create_directories(folder);
  os::setDriveOverride('E', folder);
  testing::TestDriver driver;
  DriverServices services = driver.services();
  services.volumes = linuxVolumeOps();
  DriverContext ctx(services);
  EXPECT_EQ(flushVolume(ctx, kDriveE), 0u);
  EXPECT_EQ(ejectVolume(ctx, kDriveE), 0u) << "a folder has no volume to eject, so a mode change goes on";
  // Handle 6 gives drive letter F, which has no override: the open fails, so the flush reports not
  // open and the eject 0.
  EXPECT_EQ(flushVolume(ctx, 6), static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_OPEN)) << "F is no drive";
  EXPECT_EQ(ejectVolume(ctx, 6), 0u);
  // Clears the mapping so later tests do not see E as this folder.
  os::clearDriveOverrides();
}

} // namespace
} // namespace quenbar::zel
