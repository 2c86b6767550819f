// Test support of the device side: the recording window and the fake volumes.
#include "zel/zelqbdvr/device_test_support.h"

#include <algorithm>

#include "platform/base/wait_for.h"
#include "zel/zelqbdvr/hid_device.h"

namespace quenbar::zel::testing {

struct RecordingWindow::Target final : win::WindowTarget {
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<win::Message> messages;
  std::function<void(const win::Message&)> watch;

  // The watch runs on the posting thread before the message is stored and before the lock is
  // taken, so it may post again without deadlock; waiters are woken only after the lock is
  // released.
  bool post(const win::Message& message) override {
    if (watch) watch(message);
    {
      std::lock_guard lock(mutex);
      messages.push_back(message);
    }
    arrived.notify_all();
    return true;
  }
  // Runs the task at once on the calling thread; together with isOwnerThread answering true, code
  // under test never waits on another thread here.
  bool schedule(std::function<void()> task) override {
    task();
    return true;
  }
  bool isOwnerThread() const override { return true; }
  // Dispatched messages are recorded the same way as posted ones, and each answers 0.
  std::intptr_t handle(const win::Message& message) override {
    post(message);
    return 0;
  }
  // Timers are refused, so code that depends on a timer sees it fail.
  bool setTimer(win::WindowHandle, std::uintptr_t, unsigned) override { return false; }
  bool killTimer(win::WindowHandle, std::uintptr_t) override { return false; }
  void release(win::WindowHandle) override {}
};

// target_ is declared before handle_, so it exists before createWindowOn receives it.
RecordingWindow::RecordingWindow() : target_(std::make_shared<Target>()), handle_(win::createWindowOn(target_)) {}

RecordingWindow::~RecordingWindow() {
  win::destroyWindow(handle_);
}

std::vector<win::Message> RecordingWindow::messages() const {
  std::lock_guard lock(target_->mutex);
  return target_->messages;
}

std::vector<win::Message> RecordingWindow::waitFor(std::size_t count) const {
  std::unique_lock lock(target_->mutex);
  // After kWaitLimit this returns whatever has arrived, possibly fewer than `count`, so callers
  // must check the size.
  target_->arrived.wait_for(lock, base::kWaitLimit, [&] { return target_->messages.size() >= count; });
  return target_->messages;
}

void RecordingWindow::onArrival(std::function<void(const win::Message&)> watch) {
  target_->watch = std::move(watch);
}

// Filters a copy taken under the lock, so posts arriving meanwhile are not seen.
std::vector<win::Message> RecordingWindow::only(std::uint32_t message) const {
  std::vector<win::Message> out;
  for (const auto& m : messages())
    if (m.message == message) out.push_back(m);
  return out;
}

void RecordingWindow::clear() {
  std::lock_guard lock(target_->mutex);
  target_->messages.clear();
}

namespace {

class FakeVolume final : public Volume {
public:
  explicit FakeVolume(FakeVolumes& owner) : owner_(owner) {}
  // Every attempt is logged; with lockFailures = 2, calls one and two answer lockFailure and the
  // third answers Done. The counter is per volume, so each open starts over.
  VolumeStep lock() override {
    owner_.note("lock");
    if (locksFailed_ < owner_.lockFailures) {
      ++locksFailed_;
      return owner_.lockFailure;
    }
    return VolumeStep::Done;
  }
  VolumeStep flush() override { return step("flush"); }
  VolumeStep dismount() override {
    // A busy answer is logged as "dismount" too, so count("dismount") includes busy tries;
    // failingStep applies only once the busy answers are used up.
    if (busyDismounts_ < owner_.busyDismounts) {
      owner_.note("dismount");
      ++busyDismounts_;
      return VolumeStep::Busy;
    }
    return step("dismount");
  }
  VolumeStep allowRemoval() override { return step("allowRemoval"); }
  VolumeStep eject() override { return step("eject"); }
  VolumeStep unlock() override { return step("unlock"); }

private:
  VolumeStep step(const std::string& name) {
    owner_.note(name);
    return owner_.failingStep == name ? owner_.stepFailure : VolumeStep::Done;
  }
  FakeVolumes& owner_;
  int locksFailed_ = 0;
  int busyDismounts_ = 0;
};

} // namespace

std::unique_ptr<Volume> FakeVolumes::open(char letter) {
  // The open is logged and the clock advanced before `opens` is checked, so a refused open still
  // costs openTakes.
  note(std::string("open ") + letter);
  clock_->advance(openTakes);
  if (!opens) return nullptr;
  return std::make_unique<FakeVolume>(*this);
}

void FakeVolumes::note(const std::string& entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(entry);
}

std::vector<std::string> FakeVolumes::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

int FakeVolumes::count(const std::string& entry) const {
  const auto entries = log();
  // Counts exact entries in a copy of the log: "open E" matches, "open" does not.
  return static_cast<int>(std::count(entries.begin(), entries.end(), entry));
}

DriverServices TestDriver::services(std::shared_ptr<HidBackend> hid, std::shared_ptr<DriverClock> useClock) {
  DriverServices s;
  // Every loadStorage call returns this same FakeStorage; a null hid or clock falls back to hidraw
  // or the test's ManualClock.
  auto fake = storage;
  s.loadStorage = [fake] { return fake; };
  s.volumes = volumes;
  s.hid = hid ? hid : hidrawBackend();
  s.clock = useClock ? useClock : clock;
  s.osClass = 5;
  return s;
}

} // namespace quenbar::zel::testing
