// The progress dialogs' worker thread and its cancel handshake.
#include "player/core/file_ope_worker.h"

#include <cerrno>
#include <system_error>

namespace quenbar::player {

CFileOpeWorker::~CFileOpeWorker() {
  if (thread_.joinable()) {
    cancel_ = true;
    thread_.join();
  }
}

bool CFileOpeWorker::start(FileOpeJob job, IProgressSink& sink, int* error) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || !job) return false;
  // No thread to be had (the process at its limits) is the operation's failure, never an abort.
  try {
    thread_ = std::jthread([this, job = std::move(job), &sink] {
      int result = job(sink, cancel_);
      if (result != kOpeDone) result = kOpeStopped;
      bool tell = false;
      {
        std::lock_guard lock(mutex_);
        // A cancel pressed before the job ended makes the operation stopped, whatever the job says.
        if (!cancelPressed_) {
          result_ = result;
          tell = true;
        }
      }
      if (tell) sink.EndWithResult(result);
    });
  } catch (const std::system_error& e) {
    if (error) *error = e.code().value() ? e.code().value() : EAGAIN;
    return false;
  }
  return true;
}

void CFileOpeWorker::requestCancel() {
  cancel_ = true;
}

bool CFileOpeWorker::ended() const {
  std::lock_guard lock(mutex_);
  return result_ != -1;
}

int CFileOpeWorker::finish(bool cancelPressed) {
  {
    std::lock_guard lock(mutex_);
    if (cancelPressed && result_ == -1) {
      cancelPressed_ = true;
      cancel_ = true;
    }
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return result_ == -1 ? kOpeStopped : result_;
}

} // namespace quenbar::player
