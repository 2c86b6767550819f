// The simulated WAV-family recorder as a module devhost loads: it plugs recorders into devhost's
// simulated bus on request and hands them the fault file. Options: "speech=0" (generated content
// without speech), "faults=FILE", "clock=FILE" (the recording stream's time, for tests: the
// milliseconds the file holds, in place of real time); control: "plug" (generated content), "plug=DIR" (the recordings
// of a content folder), "unplug" (the newest), "faults" (read the fault file again).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/sim_driver_module.h"
#include "sim/wav_recorder/fault_text.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::sim {
namespace {

// The recorders plugged in through this module, newest last; the unplug fault and devhost's
// control take them out from different threads.
class Recorders {
public:
  Recorders(const kernel::SimDriverHost& host, bool speech, std::string faultFile, std::string clockFile)
      : host_(host), speech_(speech), faultFile_(std::move(faultFile)), clockFile_(std::move(clockFile)) {}

  void plug(const std::string& dir) {
    auto content = dir.empty() ? generatedContent(speech_) : contentFromFolder(dir);
    auto recorder = std::make_shared<WavRecorder>(std::move(content));
    auto announce = host_.announce;
    recorder->setFaultObserver([announce](const std::string& fault) {
      if (announce) announce("fault " + fault);
    });
    {
      std::lock_guard lock(mutex_);
      if (faultsLoaded_) recorder->setFaults(parsed_);
    }
    if (!clockFile_.empty()) recorder->setClock(fileClock(clockFile_));
    auto id = host_.plug(recorder);
    recorder->setUnplugRequest([this, id] { unplug(id); });
    std::lock_guard lock(mutex_);
    plugged_.push_back({id, recorder});
  }

  // The newest one (id 0), or the given one.
  void unplug(std::uint64_t id = 0) {
    {
      std::lock_guard lock(mutex_);
      auto it = id == 0 ? (plugged_.empty() ? plugged_.end() : plugged_.end() - 1)
                        : std::find_if(plugged_.begin(), plugged_.end(), [&](auto& p) { return p.first == id; });
      if (it == plugged_.end()) return;
      id = it->first;
      plugged_.erase(it);
    }
    host_.unplug(id);
  }

  // Reads the fault file into every plugged recorder (and those plugged later).
  void loadFaults() {
    if (faultFile_.empty()) return;
    std::ifstream in(faultFile_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Faults faults;
    std::string error = in.is_open() ? "" : "cannot open " + faultFile_;
    if (!error.empty() || !parseFaults(text, faults, &error)) {
      if (host_.log) host_.log("faults not applied: " + error);
      if (host_.announce) host_.announce("faults refused");
      return;
    }
    std::lock_guard lock(mutex_);
    faultsLoaded_ = true;
    parsed_ = faults;
    for (auto& [id, r] : plugged_) r->setFaults(parsed_);
    if (host_.announce) host_.announce("faults applied");
  }

  // The recorders without unplugging them (devhost has emptied its bus before it stops us).
  void forget() {
    std::lock_guard lock(mutex_);
    plugged_.clear();
  }

private:
  // The milliseconds a test writes into a file; the last good reading while the file is rewritten.
  static WavRecorder::Clock fileClock(const std::string& path) {
    auto last = std::make_shared<std::chrono::nanoseconds>(0);
    return [path, last] {
      std::ifstream in(path);
      long long ms = 0;
      if (in >> ms && ms >= 0) *last = std::chrono::milliseconds(ms);
      return *last;
    };
  }

  const kernel::SimDriverHost& host_;
  const bool speech_;
  const std::string faultFile_;
  const std::string clockFile_;
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<WavRecorder>>> plugged_;
  bool faultsLoaded_ = false;
  Faults parsed_;
};

std::mutex gMutex;
kernel::SimDriverHost gHost;
std::unique_ptr<Recorders> gRecorders;

} // namespace
} // namespace quenbar::sim

using quenbar::sim::gHost;
using quenbar::sim::gMutex;
using quenbar::sim::gRecorders;

QUENBAR_EXPORT void quenbar_sim_driver_bind_host(const quenbar::kernel::SimDriverHost* host) {
  std::lock_guard lock(gMutex);
  gHost = host ? *host : quenbar::kernel::SimDriverHost{};
}

QUENBAR_EXPORT int quenbar_sim_driver_start(const char* options) {
  bool speech = true;
  std::string faultFile, clockFile;
  const bool understood =
      quenbar::kernel::forEachModuleOption(options ? options : "", [&](std::string_view key, std::string_view value) {
        if (key == "speech" && (value == "0" || value == "1")) {
          speech = value == "1";
        } else if (key == "faults" && !value.empty()) {
          faultFile = std::string(value);
        } else if (key == "clock" && !value.empty()) {
          clockFile = std::string(value);
        } else {
          return false;
        }
        return true;
      });
  if (!understood) return 1;
  std::lock_guard lock(gMutex);
  if (gRecorders) return 2;
  if (!gHost.plug || !gHost.unplug) return 3; // no bus to plug into
  gRecorders = std::make_unique<quenbar::sim::Recorders>(gHost, speech, faultFile, clockFile);
  gRecorders->loadFaults();
  return 0;
}

QUENBAR_EXPORT int quenbar_sim_driver_control(const char* command) {
  std::string_view c = command ? command : "";
  quenbar::sim::Recorders* recorders = nullptr;
  {
    std::lock_guard lock(gMutex);
    recorders = gRecorders.get();
  }
  // The recorders live until stop, which devhost calls from the thread that calls us.
  if (!recorders) return 1;
  if (c == "plug") {
    recorders->plug("");
  } else if (c.substr(0, 5) == "plug=") {
    recorders->plug(std::string(c.substr(5)));
  } else if (c == "unplug") {
    recorders->unplug();
  } else if (c == "faults") {
    recorders->loadFaults();
  } else {
    return 2;
  }
  return 0;
}

QUENBAR_EXPORT void quenbar_sim_driver_stop(void) {
  std::unique_ptr<quenbar::sim::Recorders> recorders;
  {
    std::lock_guard lock(gMutex);
    recorders = std::move(gRecorders);
  }
  if (recorders) recorders->forget();
}
