// The worker's command handlers: each command's work over the storage library and the device
// tables, and the flush and mode-change threads they start.
#pragma once

#include <cstdint>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {

class Handlers {
public:
  explicit Handlers(DriverContext& ctx) : ctx_(ctx) {}
  ~Handlers() { joinThreads(); }

  struct Outcome {
    std::uint32_t code = 0;
    std::uint32_t status = MCI_NOTIFY_SUCCESSFUL; // the driver notification's status
    bool doneFromThread = false;                  // the thread it started posts the done message
    bool resultInDoneMessage = false;             // with notify the caller gets 0, the code only by the done message
  };

  // Runs the command's handler on the worker (ctx.deviceWork held).
  Outcome run(const CommandCall& call);

  // Waits for the flush and mode-change threads still running (close).
  void joinThreads();

  // The buffer the object commands first read a block into; longer blocks are read again whole.
  static constexpr std::uint32_t kBlockSize = 512;

private:
  std::uint32_t connected(const CommandCall& call);
  Outcome changeMode(const CommandCall& call);
  Outcome flush(const CommandCall& call);
  std::uint32_t getObject(const CommandCall& call, bool second);
  std::uint32_t getObject1(const CommandCall& call);
  std::uint32_t setObject(const CommandCall& call, bool second);
  std::uint32_t simple(const CommandCall& call);

  // Starts a one-shot thread whose result the returned future gives.
  std::future<std::uint32_t> startThread(std::function<std::uint32_t()> body);

  DriverContext& ctx_;
  std::mutex threadsMutex_;
  std::list<std::jthread> threads_;
};

} // namespace quenbar::zel
