// The process-wide message-box runner, its stderr default and the scripted runner for tests.
#include "platform/text/message_box.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace quenbar::text {
namespace {

// Answers of each box type, left to right (the default button picks one by position).
struct Buttons {
  // Only the first `count` entries are buttons. The zeros after them are never returned, because
  // defaultAnswer falls back to index 0 for any index at or past `count`.
  int answers[3];
  int count;
};

// kMbOk, and any type value not listed, gives a single OK button.
Buttons buttonsOf(unsigned style) {
  switch (style & kMbTypeMask) {
  case kMbOkCancel: return {{kIdOk, kIdCancel, 0}, 2};
  case kMbAbortRetryIgnore: return {{kIdAbort, kIdRetry, kIdIgnore}, 3};
  case kMbYesNoCancel: return {{kIdYes, kIdNo, kIdCancel}, 3};
  case kMbYesNo: return {{kIdYes, kIdNo, 0}, 2};
  case kMbRetryCancel: return {{kIdRetry, kIdCancel, 0}, 2};
  default: return {{kIdOk, 0, 0}, 1};
  }
}

// The icon bits choose the word shown in brackets at the start of the stderr line. An unknown icon
// value gives "message".
const char* iconWord(unsigned style) {
  switch (style & kMbIconMask) {
  case kMbIconError: return "error";
  case kMbIconQuestion: return "question";
  case kMbIconWarning: return "warning";
  case kMbIconInformation: return "information";
  default: return "message";
  }
}

// Never waits for input. Each box becomes one stderr line such as "[question] caption: text", and
// the answer is the style's default button.
class StderrMessageBoxes : public MessageBoxRunner {
public:
  int show(std::string_view text, std::string_view caption, unsigned style) override {
    int answer = defaultAnswer(style);
    std::string line;
    line.reserve(text.size() + caption.size() + 32);
    line.append("[").append(iconWord(style)).append("] ");
    line.append(caption).append(": ").append(text).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    return answer;
  }
};

// This function-local static is built on first use and never replaced. That lets messageBoxRunner
// return a reference even before any runner is installed.
StderrMessageBoxes& stderrRunner() {
  static StderrMessageBoxes runner;
  return runner;
}

// Null means the stderr default. The pointer is stored with release and loaded with acquire, so a
// runner installed on one thread is seen fully built by the others.
std::atomic<MessageBoxRunner*> current{nullptr};

} // namespace

int defaultAnswer(unsigned style) {
  Buttons b = buttonsOf(style);
  // The default-button bits count in steps of 0x100. For example, kMbYesNo | kMbDefButton2 gives
  // index 1, which is kIdNo, and kMbOk | kMbDefButton2 gives index 1 with one button, which
  // becomes kIdOk.
  int index = static_cast<int>((style & kMbDefMask) >> 8);
  if (index >= b.count) index = 0; // a default past the last button falls back to the first
  return b.answers[index];
}

MessageBoxRunner& messageBoxRunner() {
  MessageBoxRunner* r = current.load(std::memory_order_acquire);
  return r ? *r : stderrRunner();
}

void setMessageBoxRunner(MessageBoxRunner* runner) {
  current.store(runner, std::memory_order_release);
}

int showMessageBox(std::string_view text, std::string_view caption, unsigned style) {
  return messageBoxRunner().show(text, caption, style);
}

int ScriptedMessageBoxes::show(std::string_view text, std::string_view caption, unsigned style) {
  std::lock_guard lock(mutex_);
  // The box is recorded before an answer is taken, so boxes answered by the empty-queue kIdOk are
  // counted as well.
  boxes_.push_back({std::string(text), std::string(caption), style});
  if (answers_.empty()) return kIdOk;
  int answer = answers_.front();
  answers_.pop_front();
  return answer;
}

void ScriptedMessageBoxes::queueAnswer(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

// Returns a copy made under the lock, so a test can read it while other threads are still showing
// boxes.
std::vector<ScriptedMessageBoxes::Box> ScriptedMessageBoxes::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::size_t ScriptedMessageBoxes::count() const {
  std::lock_guard lock(mutex_);
  return boxes_.size();
}

// Drops the queued answers as well, so later boxes answer kIdOk until new answers are queued.
void ScriptedMessageBoxes::clear() {
  std::lock_guard lock(mutex_);
  boxes_.clear();
  answers_.clear();
}

// exchange reads the old runner and installs the new one in one atomic step. Nested scopes have to
// end in reverse order, or an outer scope restores a runner that an inner one has already
// replaced.
ScopedMessageBoxRunner::ScopedMessageBoxRunner(MessageBoxRunner* runner)
    : previous_(current.exchange(runner, std::memory_order_acq_rel)) {}

ScopedMessageBoxRunner::~ScopedMessageBoxRunner() {
  current.store(previous_, std::memory_order_release);
}

} // namespace quenbar::text
