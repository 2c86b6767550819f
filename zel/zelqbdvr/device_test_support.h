// Test support for the device side of the driver: a clock the test moves, a window that records
// what is posted to it, a storage library answering from per-test functions, and volume
// operations that script lock failures, slow opens and refused steps.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/window.h"
#include "zel/zelqbdvr/driver_context.h"
#include "zel/zelqbdvr/storage_binding.h"
#include "zel/zelqbdvr/volume_ops.h"

namespace quenbar::zel::testing {

inline constexpr DeviceHandle kDriveE = 5; // drive number 5 = E, generic kind

// Virtual time: sleepFor moves it on (and lets other threads run for a moment); tests move it too.
class ManualClock final : public DriverClock {
public:
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  void sleepFor(std::chrono::milliseconds duration) override {
    ms_ += duration.count();
    slept_ += duration.count();
    ++sleeps_;
    if (onSleep) onSleep();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::function<void()> onSleep; // set before the clock is used: runs in every sleep
  void advance(std::chrono::milliseconds duration) { ms_ += duration.count(); }
  long long slept() const { return slept_.load(); }
  // How many sleeps have begun: a thread that polls for a mark sleeps once a poll.
  long long sleeps() const { return sleeps_.load(); }
  // Waits (up to ten seconds of real time) until `count` sleeps have begun; whether they have.
  bool waitForSleeps(long long count) const {
    for (int i = 0; i < 10000 && sleeps_.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return sleeps_.load() >= count;
  }

private:
  std::atomic<long long> ms_{1'000'000};
  std::atomic<long long> slept_{0};
  std::atomic<long long> sleeps_{0};
};

// Real time, but short: 100 ms sleeps of the driver take 2 ms here.
class FastClock final : public DriverClock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(std::max(duration / 50, std::chrono::milliseconds(1)));
  }
};

// A window of this process whose posted messages are kept for the test.
class RecordingWindow {
public:
  RecordingWindow();
  ~RecordingWindow();
  win::WindowHandle handle() const { return handle_; }
  std::vector<win::Message> messages() const;
  // Waits (up to two seconds) until at least `count` messages have arrived.
  std::vector<win::Message> waitFor(std::size_t count) const;
  std::vector<win::Message> only(std::uint32_t message) const;
  void clear();

  struct Target;

private:
  std::shared_ptr<Target> target_;
  win::WindowHandle handle_;
};

// Every entry answers from its function; one left empty throws as a missing entry does.
class FakeStorage final : public StorageLibrary {
public:
  std::function<int(DriveHandleTable*)> onCheckDrive;
  std::function<int(DeviceHandle, int*, std::uint32_t*, std::uint8_t*)> onGetRio;
  std::function<int(DeviceHandle, std::uint32_t*, std::uint8_t*)> onGetCo;
  std::function<int(const std::uint8_t*, std::uint32_t, std::uint8_t*)> onObjectGet;
  std::function<int(DeviceHandle, char*, int*)> onGetSerialId;
  std::function<int(DeviceHandle, int)> onChangeMode2;
  std::function<int(DeviceHandle, ButtonInfo*)> onGetButtonInfo;
  std::atomic<int> calls{0};

  int checkDrive(DriveHandleTable* table) override { return run("SPTICheckDrive", onCheckDrive, table); }
  int getRio(DeviceHandle h, int* kind, std::uint32_t* size, std::uint8_t* buffer) override {
    return run("SPTIGetRIO", onGetRio, h, kind, size, buffer);
  }
  int getZel(DeviceHandle, std::uint32_t*, std::uint8_t*) override { throw StorageEntryMissing{"SPTIGetZEL"}; }
  int setZel(DeviceHandle, std::uint32_t, const std::uint8_t*) override { throw StorageEntryMissing{"SPTISetZEL"}; }
  int getCo(DeviceHandle h, std::uint32_t* size, std::uint8_t* buffer) override {
    return run("SPTIGetCO", onGetCo, h, size, buffer);
  }
  int setCo(DeviceHandle, std::uint32_t, const std::uint8_t*) override { throw StorageEntryMissing{"SPTISetCO"}; }
  int objectGet(const std::uint8_t* block, std::uint32_t tag, std::uint8_t* object) override {
    return run("ZelObjectGet", onObjectGet, block, tag, object);
  }
  int restoreDefault(DeviceHandle, std::uint32_t) override { throw StorageEntryMissing{"SPTIRestoreDefault"}; }
  int setAuthorId(DeviceHandle, const char*) override { throw StorageEntryMissing{"SPTISetAuthorID"}; }
  int getAuthorId(DeviceHandle, char*) override { throw StorageEntryMissing{"SPTIGetAuthorID"}; }
  int setSerialId(DeviceHandle, const char*, int) override { throw StorageEntryMissing{"SPTISetSerialID"}; }
  int setAdminSerialId(DeviceHandle, const char*, int) override { throw StorageEntryMissing{"SPTISetAdminSerialID"}; }
  int getSerialId(DeviceHandle h, char* buffer, int* length) override {
    return run("SPTIGetSerialID", onGetSerialId, h, buffer, length);
  }
  int getAdminSerialId(DeviceHandle, char*, int*) override { throw StorageEntryMissing{"SPTIGetAdminSerialID"}; }
  int getFirmVersion(DeviceHandle, int*, int*, std::uint16_t*) override {
    throw StorageEntryMissing{"SPTIGetFirmVersion"};
  }
  int setDateAndTime(DeviceHandle) override { throw StorageEntryMissing{"SPTISetDateAndTime"}; }
  int changeMode2(DeviceHandle h, int mode) override { return run("SPTIChangeMode2", onChangeMode2, h, mode); }
  int getButtonInfo(DeviceHandle h, ButtonInfo* info) override {
    return run("SPTIGetButtonInfo", onGetButtonInfo, h, info);
  }

private:
  template <typename F, typename... A> int run(const char* name, const F& f, A... args) {
    ++calls;
    if (!f) throw StorageEntryMissing{name};
    return f(args...);
  }
};

// Volumes whose steps answer from a script; every call is logged ("open E", "lock", ...).
class FakeVolumes final : public VolumeOps {
public:
  explicit FakeVolumes(ManualClock* clock) : clock_(clock) {}

  bool opens = true;
  std::chrono::milliseconds openTakes{0};
  int lockFailures = 0;  // the first n locks fail
  int busyDismounts = 0; // the first n dismounts find the volume in use
  VolumeStep lockFailure = VolumeStep::Failed;
  std::string failingStep; // this step answers `stepFailure`
  VolumeStep stepFailure = VolumeStep::Failed;

  bool stays = false; // the drive letter stays a drive after a mode change

  std::unique_ptr<Volume> open(char letter) override;
  bool present(char) override { return stays; }
  std::vector<std::string> log() const;
  int count(const std::string& entry) const;

  void note(const std::string& entry);

private:
  ManualClock* clock_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// The services of a test driver: the fake storage, fake volumes, hidraw unused, a manual clock.
struct TestDriver {
  std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>(clock.get());
  DriverServices services(std::shared_ptr<HidBackend> hid = nullptr, std::shared_ptr<DriverClock> useClock = nullptr);
};

} // namespace quenbar::zel::testing
