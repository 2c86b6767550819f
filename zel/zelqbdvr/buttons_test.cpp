// buttonenable/buttondisable over the poll thread and the HID input thread, the HID slots and the
// output report, against a fake storage library and the simulated HID recorder.
#include "zel/zelqbdvr/buttons.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "sim/hid_recorder/hid_recorder.h"
#include "zel/zelqbdvr/device_test_support.h"
#include "zel/zelqbdvr/hid_device.h"

namespace quenbar::zel {
namespace {

using testing::FastClock;
using testing::ManualClock;
using testing::RecordingWindow;
using testing::TestDriver;

using testing::kDriveE;

// Interfaces by path, each the host end of a simulated recorder, or of a socket whose device
// end the test holds (an interface with any report descriptor, of the simulated recorder's ids).
class SimHidBackend final : public HidBackend {
public:
  // Path to simulated recorder. The pointers are not owned, so each recorder must outlive every
  // open of its path.
  std::map<std::string, sim::HidRecorder*> recorders;
  // Path to raw report descriptor. open looks here first, so a path found in both maps opens as a
  // socket, not as the recorder.
  std::map<std::string, std::vector<std::uint8_t>> descriptors;
  // Counts every open call, including those for unknown paths that return null.
  std::atomic<int> opens{0};
  ~SimHidBackend() override {
    // Only the test's device ends are closed here; the host ends went to hidDeviceOverFd.
    for (const auto& [path, fd] : deviceEnds) ::close(fd);
  }
  // For a descriptor path, open makes a socket pair. ends[0] becomes the driver's device and
  // ends[1] stays with the test, to send reports in and read output reports back. Opening the same
  // path again closes the earlier test end first, so deviceEnd always gives the latest pair.
  std::shared_ptr<HidDevice> open(const std::string& path) override {
    ++opens;
    if (auto raw = descriptors.find(path); raw != descriptors.end()) {
      int ends[2];
      // SOCK_SEQPACKET keeps message boundaries: one send is one input report, and one recv is one
      // output report (nine bytes in the hostile-descriptor test).
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
      std::lock_guard lock(mutex);
      if (auto old = deviceEnds.find(path); old != deviceEnds.end()) ::close(old->second);
      deviceEnds[path] = ends[1];
      // The ids of a default simulated recorder, so a reservation made with those same ids matches
      // this interface.
      const sim::HidRecorder ids;
      return hidDeviceOverFd(ends[0], ids.vendorId(), ids.productId(), raw->second);
    }
    // A recorder path opens a fresh host end of that recorder. An unknown path gives null.
    auto found = recorders.find(path);
    if (found == recorders.end()) return nullptr;
    auto* r = found->second;
    return hidDeviceOverFd(r->openHostEnd(), r->vendorId(), r->productId(), r->descriptor());
  }
  // std::map::at throws std::out_of_range for a path that was never opened through a descriptor.
  int deviceEnd(const std::string& path) {
    std::lock_guard lock(mutex);
    return deviceEnds.at(path);
  }

private:
  std::mutex mutex;
  std::map<std::string, int> deviceEnds;
};

// What the driver logged, line by line.
class LogLines {
public:
  // Every member takes mutex_, so lines can be added and read from different threads.
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // Returns a copy, so the caller inspects it without holding the lock.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Takes the services by value and swaps in a log that appends to `log`. The captured shared_ptr
// keeps LogLines alive as long as the callback.
DriverServices loggingTo(DriverServices services, const std::shared_ptr<LogLines>& log) {
  services.log = [log](const std::string& line) { log->add(line); };
  return services;
}

// words[0] is the window that receives button messages and words[1] is the device handle. The same
// block also serves buttonDisable calls, which the tests make directly.
CommandCall call(win::WindowHandle window, DeviceHandle handle, std::uint32_t flags = 0) {
  CommandCall c;
  c.message = MCI_DVR_BUTTONENABLE;
  c.flags = flags;
  c.words[0] = window;
  c.words[1] = handle;
  return c;
}

// One button message reduced to button index, wParam and lParam. As traced in the tests, wParam is
// 1 where a bit became set and 2 where it cleared; lParam is 1 for polled drives and 2 for HID
// input.
struct Posted {
  unsigned button;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  bool operator==(const Posted&) const = default;
};

// Keeps only messages in the button range, in posted order. The index is the offset from
// UM_DVR_BUTTON_FIRST.
std::vector<Posted> buttonsOf(const std::vector<win::Message>& messages) {
  std::vector<Posted> out;
  for (const auto& m : messages)
    if (m.message >= UM_DVR_BUTTON_FIRST && m.message <= UM_DVR_BUTTON_LAST)
      out.push_back({m.message - UM_DVR_BUTTON_FIRST, m.wParam, m.lParam});
  return out;
}

// Button messages go to buttons_, while HID lists go to client_, the opening window, so the two
// streams stay apart.
class ButtonsTest : public ::testing::Test {
protected:
  // backend_ and log_ are declared before ctx_, so both exist when ctx_ is built from them. Keep
  // that member order.
  explicit ButtonsTest(std::shared_ptr<DriverClock> clock = std::make_shared<FastClock>())
      : backend_(std::make_shared<SimHidBackend>()), ctx_(loggingTo(driver_.services(backend_, clock), log_)) {
    ctx_.loadStorage();
    ctx_.notifyEnabled = true;
    ctx_.deviceChangeFlag = true;
    ctx_.openWindow = client_.handle();
  }
  // Runs before any member is destroyed, so no poll or input thread outlives ctx_ or the windows.
  ~ButtonsTest() override { resetAllSlots(ctx_); }

  // Puts kDriveE in cache entry 5 and makes drive slot 5 a generic recorder with the given button
  // status.
  void addPolledDrive(std::uint16_t status) {
    ctx_.cache.entries[5] = kDriveE;
    ctx_.drives[5].kind = DVRKIND_GENERIC;
    ctx_.drives[5].buttonStatus = status;
  }

  // A recorder that went to HID mode and whose interface arrived at `path`.
  int arrivedHid(sim::HidRecorder& recorder, const std::string& path) {
    backend_->recorders[path] = &recorder;
    // The recorder is registered before the arrival, so hidArrival can open it.
    return arrived(recorder.vendorId(), recorder.productId(), path);
  }
  // Reserves a slot with these ids, serial "SER1" and mode 0x0C, then announces the interface.
  // Returns the index of the slot holding `path`, or -1 if none took it.
  int arrived(std::uint16_t vendorId, std::uint16_t productId, const std::string& path) {
    const char serial[16] = "SER1";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(reserveHidSlot(ctx_, client_.handle(), vendorId, productId, serial, 0x0C));
    hidArrival(ctx_, path);
    // HID slot fields are read under hidMutex.
    std::lock_guard lock(ctx_.hidMutex);
    for (unsigned n = 0; n < kSlotCount; ++n)
      if (ctx_.hids[n].path == path) return static_cast<int>(n);
    return -1;
  }

  TestDriver driver_;
  std::shared_ptr<SimHidBackend> backend_;
  RecordingWindow client_;
  RecordingWindow buttons_;
  std::shared_ptr<LogLines> log_ = std::make_shared<LogLines>();
  DriverContext ctx_;
};

TEST_F(ButtonsTest, PollPostsEachChangeInTheRecordersOrder) {
  addPolledDrive(kButtonsAvailable);
  std::mutex mutex;
  // The button index is byte times 8 plus bit. Reading {0x02,0,0x01} after {0x02,0,0} sets byte 2
  // bit 0, which is button 16.
  std::vector<std::array<std::uint8_t, 3>> readings = {{0x01, 0, 0}, {0x02, 0, 0}, {0x02, 0, 0x01}};
  std::size_t next = 0;
  driver_.storage->onGetButtonInfo = [&](DeviceHandle handle, ButtonInfo* info) {
    EXPECT_EQ(handle, kDriveE);
    // onGetButtonInfo runs on the poll thread.
    std::lock_guard lock(mutex);
    // The second reading fails: it posts nothing and the next one is compared with the first.
    const std::size_t at = next++;
    if (at == 1) return SPTIERR_NO_DEVICE;
    // Calls 0, 2 and 3 take readings 0, 1 and 2, and later calls repeat reading 2, so nothing more
    // changes. Trace: 0x01 presses button 0. 0x02 then releases 0 before pressing 1, in bit order.
    const auto& r = readings[std::min(at == 0 ? 0 : at - 1, readings.size() - 1)];
    std::copy(r.begin(), r.end(), info->bytes);
    return 0;
  };
  ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), kDriveE)), 0u);
  EXPECT_EQ(ctx_.drives[5].buttonStatus, kButtonsPolling);
  // Waits for four messages in all: the failed second reading posted nothing.
  const auto posted = buttonsOf(buttons_.waitFor(4));
  EXPECT_EQ(posted, (std::vector<Posted>{{0, 1, 1}, {0, 2, 1}, {1, 1, 1}, {16, 1, 1}}));

  // A second enable starts nothing.
  ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), kDriveE)), 0u);
  ASSERT_EQ(buttonDisable(ctx_, call(buttons_.handle(), kDriveE)), 0u);
  EXPECT_EQ(ctx_.drives[5].buttonStatus, kButtonsAvailable);
  // No storage call during the next 30 ms shows the disable joined the thread.
  const int after = driver_.storage->calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(driver_.storage->calls, after) << "the poll thread has ended";
  EXPECT_EQ(buttonsOf(buttons_.messages()).size(), 4u) << "one poll thread only";
}

TEST_F(ButtonsTest, EnableAndDisableRefusals) {
  addPolledDrive(kButtonsNone);
  EXPECT_EQ(buttonEnable(ctx_, call(buttons_.handle(), kDriveE)),
            static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_SUPPORTED));
  EXPECT_EQ(buttonDisable(ctx_, call(buttons_.handle(), kDriveE)),
            static_cast<std::uint32_t>(MCIERR_DEVICE_NOT_SUPPORTED));
  // Handles 0 and 6 are refused as invalid even while the status is still none.
  EXPECT_EQ(buttonEnable(ctx_, call(buttons_.handle(), 0)), static_cast<std::uint32_t>(MCIERR_INVALID_HANDLE));
  EXPECT_EQ(buttonEnable(ctx_, call(buttons_.handle(), 6)), static_cast<std::uint32_t>(MCIERR_INVALID_HANDLE));
  // The status is made available so that the next refusal comes from the missing window.
  ctx_.drives[5].buttonStatus = kButtonsAvailable;
  EXPECT_EQ(buttonEnable(ctx_, call(win::kNoWindow, kDriveE)), static_cast<std::uint32_t>(MCIERR_MISSING_PARAM));
  // Without MCI_WAIT, a slot busy with a mode change is refused at once.
  ctx_.drives[5].commandBusy = kSlotModeChangeBusy;
  EXPECT_EQ(buttonEnable(ctx_, call(buttons_.handle(), kDriveE)), static_cast<std::uint32_t>(MCIERR_DEVICE_BUSY));
  // With wait the handler waits the mode change out.
  std::jthread clear([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx_.drives[5].commandBusy = 0;
  });
  // All-zero readings post nothing. The fixture's destructor stops the poll this enable starts.
  driver_.storage->onGetButtonInfo = [](DeviceHandle, ButtonInfo*) { return 0; };
  EXPECT_EQ(buttonEnable(ctx_, call(buttons_.handle(), kDriveE, MCI_WAIT)), 0u);
}

TEST_F(ButtonsTest, HidArrivalFillsTheReservedSlotOnce) {
  sim::HidRecorder recorder;
  const int slot = arrivedHid(recorder, "/dev/hidraw-sim0");
  // The first free reservation is slot 0.
  ASSERT_EQ(slot, 0);
  const DeviceHandle handle = ctx_.hids[0].deviceHandle;
  EXPECT_TRUE(isHidHandle(handle));
  EXPECT_EQ(ctx_.hids[0].state, kHidPresent);
  const auto lists = client_.only(UM_DVR_HID_LIST);
  ASSERT_EQ(lists.size(), 1u);
  // wParam is the number of handles, and lParam points at the handle array.
  EXPECT_EQ(lists[0].wParam, 1u);
  EXPECT_EQ(reinterpret_cast<const DeviceHandle*>(lists[0].lParam)[0], handle);

  // A second interface of the same model finds no empty reservation: the filled slot keeps its
  // device, the newcomer is closed again.
  sim::HidRecorder twin;
  // The twin has the same ids, but the only reservation is already filled.
  backend_->recorders["/dev/hidraw-sim1"] = &twin;
  hidArrival(ctx_, "/dev/hidraw-sim1");
  EXPECT_EQ(ctx_.hids[0].deviceHandle, handle);
  EXPECT_EQ(ctx_.hids[0].path, "/dev/hidraw-sim0");
  // press returns false when no host end of the recorder is open.
  EXPECT_FALSE(twin.press(1)) << "the unmatched interface was closed";
  EXPECT_TRUE(recorder.press(0));
  // The arrival leaves scanBusy back at 0.
  EXPECT_EQ(ctx_.scanBusy, 0);
}

// Unplugged, a HID recorder leaves its slot: its reader ends, its handle is gone and the list goes
// out without it. Plugged in again under another node it takes the reservation anew, with a new
// handle whose buttons work.
TEST_F(ButtonsTest, AnUnpluggedHidRecorderLeavesItsSlotAndArrivesAnewWhenPluggedInAgain) {
  sim::HidRecorder recorder;
  const int slot = arrivedHid(recorder, "/dev/hidraw0");
  ASSERT_EQ(slot, 0);
  const DeviceHandle before = ctx_.hids[0].deviceHandle;
  // The input thread started here is what the removal has to stop.
  ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), before)), 0u);
  // Cleared so only the list sent by the removal is counted.
  client_.clear();

  hidRemoval(ctx_, "/dev/hidraw-other"); // no slot holds it
  EXPECT_TRUE(client_.only(UM_DVR_HID_LIST).empty());
  hidRemoval(ctx_, "/dev/hidraw0");
  EXPECT_FALSE(ctx_.hids[0].input.joinable()) << "the reader was stopped";
  EXPECT_FALSE(ctx_.hids[0].device);
  EXPECT_EQ(ctx_.hids[0].state, kHidReserved);
  EXPECT_EQ(ctx_.scanBusy, 0);
  auto lists = client_.only(UM_DVR_HID_LIST);
  ASSERT_EQ(lists.size(), 1u);
  // A count of 0, with the array still readable and its first entry 0.
  EXPECT_EQ(lists[0].wParam, 0u);
  EXPECT_EQ(reinterpret_cast<const DeviceHandle*>(lists[0].lParam)[0], 0u);
  EXPECT_EQ(buttonEnable(ctx_, call(buttons_.handle(), before)), static_cast<std::uint32_t>(MCIERR_INVALID_HANDLE));

  client_.clear();
  // The same recorder under a new node. The reservation survived the removal, so the arrival
  // matches it again.
  backend_->recorders["/dev/hidraw1"] = &recorder;
  hidArrival(ctx_, "/dev/hidraw1");
  const DeviceHandle after = ctx_.hids[0].deviceHandle;
  EXPECT_TRUE(isHidHandle(after));
  EXPECT_NE(after, before);
  lists = client_.only(UM_DVR_HID_LIST);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].wParam, 1u);
  EXPECT_EQ(reinterpret_cast<const DeviceHandle*>(lists[0].lParam)[0], after);
  ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), after)), 0u);
  // Bit 1 presses button 1: wParam 1, lParam 2 (HID).
  ASSERT_TRUE(recorder.press(1u << 1));
  EXPECT_EQ(buttonsOf(buttons_.waitFor(1)), (std::vector<Posted>{{1, 1, 2}}));
}

TEST_F(ButtonsTest, HidInputPostsUsagesInOrderAndDisableStopsIt) {
  sim::HidRecorder recorder;
  const int slot = arrivedHid(recorder, "/dev/hidraw-sim0");
  ASSERT_GE(slot, 0);
  const DeviceHandle handle = ctx_.hids[slot].deviceHandle;
  ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), handle)), 0u);
  EXPECT_EQ(ctx_.hids[slot].state, kHidReading);
  // The first report presses buttons 11 and then 2. The second holds only bit 0, so it releases 11
  // and 2 and then presses 0.
  ASSERT_TRUE(recorder.press(1u << 2 | 1u << 11)); // usages 3 and 12
  // Waits for both presses, so the second report is sent only after the first was handled.
  buttons_.waitFor(2);
  ASSERT_TRUE(recorder.press(1u << 0));
  const auto posted = buttonsOf(buttons_.waitFor(5));
  EXPECT_EQ(posted, (std::vector<Posted>{{11, 1, 2}, {2, 1, 2}, {11, 2, 2}, {2, 2, 2}, {0, 1, 2}}));

  ASSERT_EQ(buttonDisable(ctx_, call(buttons_.handle(), handle)), 0u);
  EXPECT_EQ(ctx_.hids[slot].state, kHidPresent);
  // A report after the disable must post nothing, because no reader is left.
  recorder.press(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(buttonsOf(buttons_.messages()).size(), 5u) << "no reader after the disable";
  EXPECT_EQ(buttonDisable(ctx_, call(buttons_.handle(), handle)), 0u) << "idle: nothing to do";
}

// Report descriptors a broken or hostile device may present: fields of no bits whose counts run
// to billions (the size is never set, so it is 0), and a size times a count that is 0 in 32 bits.
// Each leaves the interface without buttons, said once in the log; its reader takes a report and
// the disable after it returns as soon as the reader sees the stop, and the recorder still goes
// back to storage mode.
TEST_F(ButtonsTest, HostileReportDescriptorsLeaveTheInterfaceWithoutButtonsAndHoldNothingUp) {
  // Starts at 5 bytes and adds 2 per input until it reaches 4095: 5 + 2 × 2045 = 4095.
  std::vector<std::uint8_t> manyFields = {0x97, 0xFF, 0xFF, 0xFF, 0xFF};
  while (manyFields.size() < 4095) manyFields.insert(manyFields.end(), {0x81, 0x00});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> descriptor;
    std::vector<std::uint8_t> report;
  };
  const Case cases[] = {
      {"a count of 0x9E850004, no size", {0x97, 0x04, 0x00, 0x85, 0x9E, 0x81, 0x04}, {0x85}},
      {"three inputs of 0xFFFFFFFF elements, no size",
       {0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00, 0x81, 0x00, 0x81, 0x00},
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"2,045 such inputs in 4,095 bytes", manyFields, std::vector<std::uint8_t>(64, 0xFF)},
      {"16 bits times 2^28 buttons",
       {0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x10, 0x75, 0x10, 0x97, 0x00, 0x00, 0x00, 0x10, 0x81,
        0x00},
       {0x01, 0x00, 0x02, 0x00}},
  };
  // Same ids as SimHidBackend::open gives descriptor paths, so each reservation matches.
  const sim::HidRecorder ids;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh path per case gives each case its own socket pair.
    const std::string path = "/dev/hidraw-hostile" + std::to_string(n++);
    backend_->descriptors[path] = c.descriptor;
    // Cleared so the one expected line is this arrival's.
    log_->clear();
    buttons_.clear();
    const int slot = arrived(ids.vendorId(), ids.productId(), path);
    ASSERT_GE(slot, 0) << "the interface is kept";
    const DeviceHandle handle = ctx_.hids[slot].deviceHandle;
    const auto said = log_->lines();
    EXPECT_EQ(said.size(), 1u);
    if (!said.empty()) {
      EXPECT_NE(said[0].find(path), std::string::npos) << said[0];
    }

    ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), handle)), 0u);
    // The test's end, valid after the open done during arrival.
    const int device = backend_->deviceEnd(path);
    ASSERT_EQ(::send(device, c.report.data(), c.report.size(), 0), static_cast<ssize_t>(c.report.size()));
    // The reader has taken the report once nothing the device sent waits in the socket.
    ASSERT_TRUE(base::waitFor("the reader to take the report", [&] {
      int unread = -1;
      return ::ioctl(device, SIOCOUTQ, &unread) == 0 && unread == 0;
    }));
    // Disable runs on another thread, so the test waits for it with base::waitFor instead of
    // blocking in the call.
    std::atomic<bool> disabled{false};
    // Starts nonzero so a disable that never finished is not taken as success. result is written
    // before the atomic store to disabled, so the load that sees true also sees result.
    std::uint32_t result = 1;
    std::jthread disable([&] {
      result = buttonDisable(ctx_, call(buttons_.handle(), handle));
      disabled = true;
    });
    ASSERT_TRUE(base::waitFor("the disable to return", [&] { return disabled.load(); }));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(ctx_.hids[slot].state, kHidPresent);
    // No buttons: the descriptor gave the interface none.
    EXPECT_TRUE(buttonsOf(buttons_.messages()).empty());
    EXPECT_EQ(log_->lines().size(), 1u) << "said once";

    ASSERT_EQ(writeStorageModeReport(ctx_, static_cast<unsigned>(slot)), 0u);
    std::uint8_t written[16] = {};
    // MSG_DONTWAIT makes an empty socket fail at once instead of blocking.
    EXPECT_EQ(::recv(device, written, sizeof written, MSG_DONTWAIT), 9);
    EXPECT_EQ(written[1], 0xE2);
    // The slot is released without compacting, so the next case reserves a free slot again.
    releaseHidSlot(ctx_, static_cast<unsigned>(slot), false);
  }
}

TEST_F(ButtonsTest, StorageModeReportAndRelease) {
  sim::HidRecorder recorder;
  const int slot = arrivedHid(recorder, "/dev/hidraw-sim0");
  ASSERT_GE(slot, 0);
  ASSERT_EQ(writeStorageModeReport(ctx_, static_cast<unsigned>(slot)), 0u);
  // The report is written to the simulated recorder.
  EXPECT_EQ(recorder.outputReports(), (std::vector<std::vector<std::uint8_t>>{{0, 0xE2, 0x02, 0, 0, 0, 0, 0, 0}}));

  releaseHidSlot(ctx_, static_cast<unsigned>(slot), false);
  EXPECT_EQ(ctx_.hids[slot].deviceHandle, 0u);
  EXPECT_EQ(ctx_.hids[slot].vendorId, 0u);
  EXPECT_FALSE(ctx_.hids[slot].device);
  // press fails once the host end is closed.
  EXPECT_FALSE(recorder.press(1)) << "the device is closed";
  // A released slot no longer has a handle.
  EXPECT_EQ(writeStorageModeReport(ctx_, static_cast<unsigned>(slot)),
            static_cast<std::uint32_t>(MCIERR_INVALID_HANDLE));
}

TEST_F(ButtonsTest, ReservationsUseTheFirst26SlotsAndCompactOnRelease) {
  const char serial[16] = "S";
  // Vendor ids 1 to 26 fill the reservable slots in order.
  for (unsigned n = 0; n < kReservableHidSlots; ++n)
    ASSERT_TRUE(reserveHidSlot(ctx_, client_.handle(), static_cast<std::uint16_t>(n + 1), 2, serial, 0));
  EXPECT_FALSE(hasFreeHidSlot(ctx_));
  EXPECT_FALSE(reserveHidSlot(ctx_, client_.handle(), 99, 2, serial, 0));
  EXPECT_EQ(ctx_.hids[26].vendorId, 0u) << "the 27th slot is never reserved";
  // Releasing slot 3 (vendor 4) moves each later slot down one: vendor 5 lands in slot 3, vendor
  // 26 in slot 24, and slot 25 empties.
  releaseHidSlot(ctx_, 3, true);
  EXPECT_EQ(ctx_.hids[3].vendorId, 5u);
  EXPECT_EQ(ctx_.hids[24].vendorId, 26u);
  EXPECT_EQ(ctx_.hids[25].vendorId, 0u);
  EXPECT_TRUE(hasFreeHidSlot(ctx_));
}

class HoldOffTest : public ButtonsTest {
protected:
  // ManualClock: driver time moves only on advance.
  HoldOffTest() : ButtonsTest(std::make_shared<ManualClock>()) {}
  // The cast is valid only because this constructor passed a ManualClock.
  ManualClock& clock() { return static_cast<ManualClock&>(ctx_.clock()); }
};

TEST_F(HoldOffTest, RecordEndReleaseHoldsTheNextPressFor200ms) {
  sim::HidRecorder recorder;
  const int slot = arrivedHid(recorder, "/dev/hidraw-sim0");
  ASSERT_GE(slot, 0);
  // With recendDelay set, the release of button 4 starts the hold.
  ctx_.recendDelay = true;
  ASSERT_EQ(buttonEnable(ctx_, call(buttons_.handle(), ctx_.hids[slot].deviceHandle)), 0u);
  recorder.press(1u << 4);
  // Each wait keeps press, release and the next press in separate reports.
  buttons_.waitFor(1);
  recorder.press(0);
  buttons_.waitFor(2);
  recorder.press(1u << 0);
  // Read time-outs pass while the clock stands: the press stays held.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(buttonsOf(buttons_.messages()), (std::vector<Posted>{{4, 1, 2}, {4, 2, 2}}));
  // Exactly 200 ms lets the held press of button 0 out.
  clock().advance(std::chrono::milliseconds(200));
  EXPECT_EQ(buttonsOf(buttons_.waitFor(3)), (std::vector<Posted>{{4, 1, 2}, {4, 2, 2}, {0, 1, 2}}));
}

} // namespace
} // namespace quenbar::zel
