// The worker side of the player's progress dialogs: a job runs on a thread of its own, tells the
// dialog what it does through a sink whose calls only post, polls an atomic cancel flag, and ends
// with 1 (done) or 2 (stopped). The dialog joins the worker before it returns.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quenbar::player {

inline constexpr int kOpeDone = 1;
inline constexpr int kOpeStopped = 2;

// What a worker shows. Called on the worker thread; an implementation must not block on the
// window thread (it posts), because that thread may be waiting for the worker.
class IProgressSink {
public:
  virtual ~IProgressSink() = default;
  virtual void SetFileText(const std::string& text) = 0;   // control 103
  virtual void SetFolderText(const std::string& text) = 0; // control 102
  virtual void SetRemainText(const std::string& text) = 0; // control 105
  virtual void ShowProgress(int percent) = 0;              // control 104, 0..100
  virtual void EnableCancel(bool enabled) = 0;             // control 2
  // The worker's last call: the dialog may close now.
  virtual void EndWithResult(int result) = 0;
};

// A sink that shows nothing (work without a dialog).
class NullProgressSink : public IProgressSink {
public:
  void SetFileText(const std::string&) override {}
  void SetFolderText(const std::string&) override {}
  void SetRemainText(const std::string&) override {}
  void ShowProgress(int) override {}
  void EnableCancel(bool) override {}
  void EndWithResult(int) override {}
};

// The job of one operation: returns kOpeDone or kOpeStopped; it reads `cancel` at its cancel points.
using FileOpeJob = std::function<int(IProgressSink& sink, const std::atomic<bool>& cancel)>;

// One operation's worker thread. One object runs once.
class CFileOpeWorker {
public:
  CFileOpeWorker() = default;
  ~CFileOpeWorker(); // requests a cancel and joins when the thread still runs
  CFileOpeWorker(const CFileOpeWorker&) = delete;
  CFileOpeWorker& operator=(const CFileOpeWorker&) = delete;

  // Starts the job; the job's result reaches the sink through EndWithResult after the job returned.
  // False when already started, or when no thread could be started (its errno into *error).
  bool start(FileOpeJob job, IProgressSink& sink, int* error = nullptr);
  void requestCancel();
  bool cancelRequested() const { return cancel_.load(); }
  // The job has returned and its result is stored.
  bool ended() const;
  // The end of the dialog's modal run. cancelPressed: the user cancelled. A cancel while the job
  // still runs asks it to stop, waits for it and gives kOpeStopped; otherwise the job's result.
  // Always joins the thread. Without a started job: kOpeStopped.
  int finish(bool cancelPressed);

private:
  mutable std::mutex mutex_;
  int result_ = -1;
  bool cancelPressed_ = false;
  std::atomic<bool> cancel_{false};
  std::jthread thread_;
};

} // namespace quenbar::player
