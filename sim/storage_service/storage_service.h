// The simulated storage service: serves the service codes over its Unix socket by passing each
// command through to the simulated recorder of the selected drive. Only drives that the service's
// own scan identifies as recorders (by their identification, or by a recorder's folder on their
// volume) can be selected, and only peers of this user are answered.
//
// A recorder switched to HID mode leaves its drive and, a moment later, appears as a simulated HID
// recorder with its USB ids: a node "hidrawN" (a new N each time) in the folder of simulated HID
// recorders; the output report that sends it back to storage mode takes the node away and puts
// the recorder back behind its drive. Buttons pressed from outside (pressButton) are held by
// every recorder, in storage mode for the poll and in HID mode as an input report.
//
// Connections are served side by side, each by a thread of its own for as many exchanges as its
// client sends: a peer that connects and says nothing holds up nobody else, and is hung up once
// it has been silent for the connection time-out.
//
// Threading: start() and stop() from one thread; the fault controls and drive changes are
// thread-safe and may be called while the service runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "proto/storage_service.h"
#include "sim/hid_recorder/hid_recorder.h"
#include "sim/storage_recorder/storage_recorder.h"

namespace quenbar::sim {

// runtimeDir()/storage_service/socket, where the library looks for the service.
std::filesystem::path serviceSocketPath();

struct ServiceFaults {
  int pendingReplies = 0;                  // the next n replies say "pending" (u32 129 at byte 4)
  int selectFailures = 0;                  // the next n selects answer status 1
  int droppedReplies = 0;                  // the next n exchanges are closed without a reply
  std::optional<std::uint32_t> nextStatus; // the next command's reply carries this status
};

class StorageService {
public:
  StorageService();
  ~StorageService();
  StorageService(const StorageService&) = delete;
  StorageService& operator=(const StorageService&) = delete;

  // Listens on `socket` (its folder is created private to this user). A connection that sends
  // nothing for `connectionTimeout` is closed. False when the socket cannot be made or a live
  // service already answers there.
  bool start(const std::filesystem::path& socket,
             std::chrono::milliseconds connectionTimeout = proto::kServiceConnectionTimeout);
  void stop();

  // The recorder behind drive `letter` (the drive itself is platform/os's: it must be present
  // for the drive to be selected).
  void setRecorder(char letter, std::shared_ptr<StorageRecorder> recorder);
  void removeRecorder(char letter);

  // Button n (0..18, as the driver numbers them) held down on every recorder, or every button let
  // go; in HID mode only buttons 0..15 exist (usages 1..16).
  void pressButton(unsigned button);
  void releaseButtons();
  // Where recorders in HID mode appear (default: the runtime folder's folder of simulated HID
  // recorders). Set before start().
  void setHidFolder(std::filesystem::path folder);
  // The node of the recorder behind `letter` while it is in HID mode, else empty.
  std::filesystem::path hidNode(char letter) const;

  void injectFaults(const ServiceFaults& faults);
  // Called with the code of each command before it is served, on the thread of its connection:
  // a test may hold a command there, as a slow recorder would (the client waits for the reply).
  void onCommand(std::function<void(std::uint32_t code)> hook);
  std::uint32_t exchanges() const { return exchanges_.load(); }
  std::uint32_t selects() const { return selects_.load(); }
  std::uint64_t connections() const { return accepted_.load(); } // accepted, all told
  std::optional<char> selected() const;

  // One exchange as the socket carries it: request message in, reply message out (empty: drop
  // the connection, or nothing to send). Exposed for tests of the request checks.
  std::vector<std::uint8_t> answer(std::span<const std::uint8_t> message);

private:
  struct Connection;
  void serve(std::stop_token stop);
  void serveConnection(Connection& connection);
  // nullopt: hang up; empty: nothing to send.
  std::optional<std::vector<std::uint8_t>> respond(std::span<const std::uint8_t> message, std::uint64_t connection);
  std::vector<std::uint8_t> command(std::uint32_t code, std::span<const std::uint8_t> request,
                                    std::uint64_t connection);
  std::shared_ptr<StorageRecorder> identified(char letter);
  // On the accepting thread: recorders that switched appear in HID mode; those sent back to
  // storage mode leave it.
  void tendHidRecorders();
  void applyButtons(); // under mutex_

  struct HidMode {
    std::shared_ptr<StorageRecorder> recorder;
    std::unique_ptr<HidRecorder> hid; // null until it appears
    std::filesystem::path node;
  };

  int listenFd_ = -1;
  std::filesystem::path socket_;
  std::chrono::milliseconds connectionTimeout_ = proto::kServiceConnectionTimeout;
  std::jthread thread_;                                // accepts; each connection has a thread of its own
  std::list<std::unique_ptr<Connection>> connections_; // the accepting thread's own
  mutable std::mutex mutex_;
  std::map<char, std::shared_ptr<StorageRecorder>> recorders_;
  std::optional<char> selected_;
  std::uint64_t selectedBy_ = 0; // the connection that selected it
  ServiceFaults faults_;
  std::map<char, HidMode> hidModes_; // by the drive letter the recorder left
  std::filesystem::path hidFolder_;
  unsigned nextHidNode_ = 0;
  std::optional<unsigned> pressed_;
  std::function<void(std::uint32_t)> commandHook_;
  std::atomic<std::uint32_t> exchanges_{0};
  std::atomic<std::uint32_t> selects_{0};
  std::atomic<std::uint64_t> accepted_{0};
};

} // namespace quenbar::sim
