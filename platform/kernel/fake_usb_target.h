// A scripted USB device for driver tests: OUT transfers are recorded, IN transfers are served from
// per-pipe scripts (or wait until a test supplies data), silences last until the pipe is aborted,
// and unplug() fails everything in flight and every later submission.
//
// Threading: all members are thread-safe. Callbacks run on the thread that submits or supplies
// the data, or that aborts or unplugs; never with the fake's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/usb_target.h"

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class FakeUsbTarget final : public UsbTarget {
public:
  struct Reply {
    std::vector<std::uint8_t> data; // IN: the bytes delivered (cut to the transfer's length)
    std::uint32_t requestStatus = 0;
    std::uint32_t transferStatus = 0;
    bool silent = false; // never completes until aborted
    // OUT: bytes reported taken; -1 takes the whole transfer.
    std::int64_t outBytes = -1;
  };
  struct Sent {
    unsigned pipe;
    std::vector<std::uint8_t> data;
  };

  std::uint32_t submitPipe(unsigned pipe, std::uint8_t* buffer, std::uint32_t length, UsbCallback done) override;
  std::uint32_t submitVendor(std::uint8_t request, std::uint16_t value, std::uint16_t index, UsbCallback done) override;
  void cancelVendor() override;
  std::uint32_t abortPipe(unsigned pipe) override;
  std::uint32_t resetPipe(unsigned pipe) override;

  // Script: the next transfer on `pipe` is answered with `reply` (IN transfers also take replies
  // pushed while they wait).
  void push(unsigned pipe, Reply reply);
  void pushData(unsigned pipe, std::vector<std::uint8_t> data) { push(pipe, Reply{std::move(data)}); }
  // Vendor requests complete with this outcome; silent ones wait until cancelled.
  void setVendorReply(Reply reply);
  void unplug();
  // Makes submissions on `pipe` wait inside submitPipe until release(), so that a test can keep the
  // driver's executor busy; waitHeld() returns once a submission waits there.
  void hold(unsigned pipe);
  void release();
  bool waitHeld(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::vector<Sent> sent();
  std::vector<std::uint8_t> vendorRequests();
  unsigned aborts(unsigned pipe);
  unsigned resets(unsigned pipe);
  unsigned submissions(unsigned pipe);
  bool pendingOn(unsigned pipe);
  // Waits until a transfer is pending on `pipe` (or a vendor request, pipe 0xFF).
  bool waitPending(unsigned pipe, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until the pipe has been reset `count` times in all (the driver does it on a thread of
  // its own).
  bool waitResets(unsigned pipe, unsigned count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until `count` transfers have been submitted on `pipe` in all.
  bool waitSubmissions(unsigned pipe, unsigned count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  static constexpr unsigned kVendorPipe = 0xFF;
  static constexpr unsigned kOutPipe = 1; // the only OUT pipe of the recorder's interface

private:
  struct Pending {
    std::uint8_t* buffer;
    std::uint32_t length;
    UsbCallback done;
  };
  UsbCompletion serve(unsigned pipe, const Pending& p, const Reply& reply);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<unsigned, std::deque<Reply>> scripts_;
  std::map<unsigned, std::deque<Pending>> pending_;
  std::map<unsigned, unsigned> aborts_, resets_, submissions_;
  std::vector<Sent> sent_;
  std::vector<std::uint8_t> vendor_;
  Reply vendorReply_;
  bool unplugged_ = false;
  int heldPipe_ = -1;
  bool heldWaiting_ = false;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
