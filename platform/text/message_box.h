// Message boxes and confirmations behind one interface: the programs install a windowed runner,
// tests a scripted one, and headless runs fall back to stderr.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::text {

// Style bits, with the values the Win32 message box uses.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbAbortRetryIgnore = 0x2;
inline constexpr unsigned kMbYesNoCancel = 0x3;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbRetryCancel = 0x5;
inline constexpr unsigned kMbTypeMask = 0xF;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbIconMask = 0xF0;
inline constexpr unsigned kMbDefButton1 = 0x000;
inline constexpr unsigned kMbDefButton2 = 0x100;
inline constexpr unsigned kMbDefButton3 = 0x200;
inline constexpr unsigned kMbDefMask = 0xF00;

// Answers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class MessageBoxRunner {
public:
  virtual ~MessageBoxRunner() = default;
  // Shows `text` (UTF-8) and returns the button chosen (kIdOk...).
  virtual int show(std::string_view text, std::string_view caption, unsigned style) = 0;
};

// The button a box of `style` answers when nobody chooses (its default button).
int defaultAnswer(unsigned style);

// The process-wide runner; the default writes the box to stderr and answers its default button.
MessageBoxRunner& messageBoxRunner();
// Installs `runner` (not owned; it must outlive its use); nullptr restores the default.
void setMessageBoxRunner(MessageBoxRunner* runner);

// Shorthand for messageBoxRunner().show(...).
int showMessageBox(std::string_view text, std::string_view caption, unsigned style);

// Records every box and answers from a queue (kIdOk when the queue is empty). Thread-safe.
class ScriptedMessageBoxes : public MessageBoxRunner {
public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned style;
  };

  int show(std::string_view text, std::string_view caption, unsigned style) override;

  void queueAnswer(int answer);
  std::vector<Box> boxes() const;
  std::size_t count() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

// Installs a runner for the lifetime of this object and restores the previous one afterwards.
class ScopedMessageBoxRunner {
public:
  explicit ScopedMessageBoxRunner(MessageBoxRunner* runner);
  ~ScopedMessageBoxRunner();
  ScopedMessageBoxRunner(const ScopedMessageBoxRunner&) = delete;
  ScopedMessageBoxRunner& operator=(const ScopedMessageBoxRunner&) = delete;

private:
  MessageBoxRunner* previous_;
};

} // namespace quenbar::text
#pragma GCC visibility pop
