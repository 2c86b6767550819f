// The DSS family's driver simulator host: see dss_driver.h.
#include "sim/dss_driver/dss_driver.h"

#include <charconv>

#include "platform/kernel/sim_driver_module.h"

namespace quenbar::sim {
namespace {

// A recording of size 0 in the folder, then a copy of the folder's first recording (when it has
// one), each at a time of its own so that neither matches a file already on the PC.
void addEmptyRecording(DssRecorder& recorder, int folder) {
  // existing is a copy taken before anything is added, so existing.front() stays the folder's
  // original first recording even after the empty one joins the list.
  const auto existing = recorder.recordings(folder);
  DssRecording empty;
  if (!existing.empty()) empty.info = existing.front().info;
  // A file number of 0 makes addRecording hand out the folder's next free number, so the empty
  // recording lists after the existing ones and the copy lists after the empty one.
  empty.info.fileNumber = 0;
  empty.info.minute = 59;
  empty.info.second = 58;
  recorder.addRecording(folder, empty);
  if (existing.empty()) return;
  DssRecording after = existing.front();
  after.info.fileNumber = 0;
  after.info.minute = 59;
  after.info.second = 59;
  recorder.addRecording(folder, std::move(after));
}

} // namespace

// Each key=value pair reaches the lambda, and a false return rejects the whole text. For example,
// "recorders=3;content=empty" sets recorders to 3 and generated to false. "recorders=3x" fails
// because from_chars must consume the whole value, and "recorders=17" fails the range check.
bool parseDssDriverOptions(std::string_view text, DssDriverOptions& options) {
  return kernel::forEachModuleOption(text, [&](std::string_view key, std::string_view value) {
    if (key == "recorders") {
      int n = -1;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || n < 0 || n > 16) return false;
      options.recorders = n;
    } else if (key == "content") {
      if (value != "generated" && value != "empty") return false;
      options.generated = value == "generated";
    } else if (key == "socket") {
      if (value != "0" && value != "1") return false;
      options.socket = value == "1";
    } else if (key == "id") {
      if (value.empty() || value.size() > 8) return false;
      options.id = std::string(value);
    } else if (key == "count-shortfall" || key == "empty-recording") {
      // Parsing into an unsigned makes from_chars reject a leading minus sign, so "-1" is a bad
      // value rather than a wrap-around.
      unsigned n = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size()) return false;
      if (key == "count-shortfall") {
        if (n > 0xFFFF) return false;
        options.countShortfall = static_cast<std::uint16_t>(n);
      } else {
        // The value may be 0, meaning no empty recording, or any folder number up to kFolders.
        if (n > static_cast<unsigned>(DssRecorder::kFolders)) return false;
        options.emptyRecordingFolder = static_cast<int>(n);
      }
    } else {
      return false;
    }
    return true;
  });
}

DssDriver::~DssDriver() {
  stop();
}

// next is shared by all recorders, so each one searches on from the name after the previous
// recorder's. For example, with recorders=2 and PH50 already served elsewhere, plug(0) fails with
// 183, plug(1) succeeds, and the second recorder starts at slot 2.
bool DssDriver::start(const DssDriverOptions& options) {
  // Names another host serves are passed over, as a second instance of the driver would.
  int next = 0;
  for (int n = 0; n < options.recorders; ++n) {
    auto recorder = std::make_shared<DssRecorder>(options.id);
    if (options.generated) recorder->addGeneratedContent(static_cast<unsigned>(n + 1));
    if (options.emptyRecordingFolder != 0) addEmptyRecording(*recorder, options.emptyRecordingFolder);
    recorder->setCountShortfall(options.countShortfall);
    std::uint32_t error = device::kErrorAlreadyExists;
    // The loop ends on success, on running out of slots, or on any error other than "already
    // exists". The two checks below tell these outcomes apart.
    while (next < kSlots && !plug(next, recorder, options.socket, &error) && error == device::kErrorAlreadyExists)
      ++next;
    // On failure, recorders plugged by earlier iterations stay served until stop() or the
    // destructor runs.
    if (next == kSlots) {
      error_ = "every name from PH50 to PH515 is served already";
      return false;
    }
    if (error != device::kErrorSuccess) {
      error_ = "cannot serve PH5" + std::to_string(next) + ": error " + std::to_string(error);
      return false;
    }
    ++next;
  }
  return true;
}

// A slot this driver already holds is refused with 183 before serveDevice is tried. A name another
// process holds fails inside serveDevice, and its error is passed on. Slot n is served as "PH5"
// followed by n, so n = 12 gives "PH512".
bool DssDriver::plug(int n, std::shared_ptr<DssRecorder> recorder, bool socket, std::uint32_t* win32Error) {
  auto fail = [&](std::uint32_t e) {
    if (win32Error) *win32Error = e;
    return false;
  };
  if (n < 0 || n >= kSlots || !recorder) return fail(device::kErrorInvalidParameter);
  std::lock_guard lock(mutex_);
  if (slots_.count(n)) return fail(device::kErrorAlreadyExists);
  device::ServeOptions options;
  options.socket = socket;
  std::uint32_t error = 0;
  auto served = device::serveDevice("PH5" + std::to_string(n), recorder, options, &error);
  if (!served) return fail(error);
  // The Slot keeps its own shared reference to the recorder, so recorder(n) can return it to
  // callers.
  slots_[n] = Slot{std::move(recorder), std::move(served)};
  if (win32Error) *win32Error = device::kErrorSuccess;
  return true;
}

std::vector<std::string> DssDriver::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // std::map iterates its keys in ascending order, which gives the slot order.
  for (const auto& [n, slot] : slots_) out.push_back(slot.served->name());
  return out;
}

void DssDriver::unplug(int n) {
  // The slot is moved out under the lock so that lookups miss it at once. Its served device stays
  // alive until it is stopped below.
  Slot slot;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(n);
    if (it == slots_.end()) return;
    slot = std::move(it->second);
    slots_.erase(it);
  }
  // Stopped outside the lock: it waits for handler calls in progress.
  slot.served->stop();
}

// The shared_ptr lets a caller keep using a recorder after it has been unplugged.
std::shared_ptr<DssRecorder> DssDriver::recorder(int n) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(n);
  return it == slots_.end() ? nullptr : it->second.recorder;
}

// The map is swapped out under the lock, so the driver looks empty at once. A second call, such as
// the destructor's after an explicit stop, finds no slots and does nothing.
void DssDriver::stop() {
  std::map<int, Slot> slots;
  {
    std::lock_guard lock(mutex_);
    slots.swap(slots_);
  }
  for (auto& [n, slot] : slots) slot.served->stop();
}

} // namespace quenbar::sim
