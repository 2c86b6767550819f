// The DSS family's driver simulator: serves simulated recorders as "\\.\PH50" .. "\\.\PH515" in
// the device namespace, in this process only or (as devhost runs it) to other processes too. A
// second host's recorders take the names the first leaves free.
// Recorders can be plugged in and pulled out while clients hold handles.
//
// Threading: every member is thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/device_server.h"
#include "sim/dss_driver/dss_recorder.h"

namespace quenbar::sim {

struct DssDriverOptions {
  int recorders = 1;        // "recorders=N": the first N free names from PH50, at most 16
  bool generated = true;    // "content=generated" (default) or "content=empty"
  bool socket = true;       // "socket=0": this process only
  std::string id = "KQ-70"; // "id=..." the recorders' identification (at most 8 characters)
  // "count-shortfall=N": file counts answer N fewer than the folders list (0 to 65535).
  std::uint16_t countShortfall = 0;
  // "empty-recording=F": each recorder's folder F (1 A, 2 B, 3 S) also lists a recording of size 0,
  // followed by one more of audio, so that something comes after it (0: none).
  int emptyRecordingFolder = 0;
};

// Parses "key=value;key=value"; false for an unknown key or a bad value.
bool parseDssDriverOptions(std::string_view text, DssDriverOptions& options);

class DssDriver {
public:
  DssDriver() = default;
  ~DssDriver();
  DssDriver(const DssDriver&) = delete;
  DssDriver& operator=(const DssDriver&) = delete;

  static constexpr int kSlots = 16;

  // Plugs in the recorders the options ask for, each under the next name nobody serves; false
  // when one could not be served, with the reason in error().
  bool start(const DssDriverOptions& options);
  const std::string& error() const { return error_; }
  // Serves `recorder` as PH5n; false when n is out of range or the name is taken (183 in
  // *win32Error, also when another process serves it).
  bool plug(int n, std::shared_ptr<DssRecorder> recorder, bool socket = true, std::uint32_t* win32Error = nullptr);
  // The names served now ("PH50"), in slot order.
  std::vector<std::string> names() const;
  // Pulls recorder n out: its name vanishes and open handles fail from now on.
  void unplug(int n);
  std::shared_ptr<DssRecorder> recorder(int n) const;
  void stop();

private:
  struct Slot {
    std::shared_ptr<DssRecorder> recorder;
    std::unique_ptr<device::ServedDevice> served;
  };
  mutable std::mutex mutex_;
  std::map<int, Slot> slots_;
  std::string error_;
};

} // namespace quenbar::sim
