// Device polls on a thread of their own: a poll may wait many seconds on a recorder that stopped
// answering, and the window that asked for it must go on answering meanwhile.
//
// Threads: request() and busy() from any thread; `poll` and `done` run on the worker. `done`
// gets each poll's result and hands it to the owner's window (it posts, never calls a window).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quenbar::player {

class DevicePollWorker {
public:
  using Poll = std::function<int()>;
  using Done = std::function<void(int change)>;

  DevicePollWorker(Poll poll, Done done);
  // Waits for a poll under way; a queued one is dropped.
  ~DevicePollWorker();
  DevicePollWorker(const DevicePollWorker&) = delete;
  DevicePollWorker& operator=(const DevicePollWorker&) = delete;

  // Asks for a poll. Requests that come while one is queued fold into it; one that comes while a
  // poll runs makes one more follow, so that no notice goes unpolled.
  void request();
  // A poll is queued or running.
  bool busy() const;
  // Waits until no poll is queued or running (the result of the last one may still be on its way
  // to the owner).
  void waitIdle();
  // Polls run so far (counted before their `done` is called).
  int pollsRun() const;

private:
  void run(std::stop_token stop);

  Poll poll_;
  Done done_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool requested_ = false;
  bool running_ = false;
  int pollsRun_ = 0;
  std::jthread thread_; // last: it starts once everything above exists
};

} // namespace quenbar::player
