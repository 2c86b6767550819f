// A recorder device for tests, served in-process through platform/device: it records every
// request and answers each code from a queue of scripted answers (then from a default), so a test
// states exactly what the driver says and checks exactly what the library sent.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device_server.h"

namespace quenbar::recusb::testing {

// One reply to one request; ioControl pads and cuts `output` to the request's `outputSize`, so a
// test only needs to give the leading bytes.
struct Answer {
  device::NtStatus status = device::kStatusSuccess;
  std::vector<std::uint8_t> output;
  bool fillToSize = true; // success answers are padded with zeros to the size asked
};

// A copy of one received request, logged before any answer is chosen, so failed requests are
// logged as well.
struct SentRequest {
  std::uint32_t code;
  std::vector<std::uint8_t> input;
  std::uint32_t outputSize;
};

// Builds an 8-byte success reply: validity, result, `word` little-endian, then four zeros; e.g.
// `statusAnswer(3, 0x0102)` gives 06 03 02 01 00 00 00 00.
inline Answer statusAnswer(std::uint8_t result, std::uint16_t word = 0, std::uint8_t validity = 6) {
  return {device::kStatusSuccess,
          {validity, result, static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8), 0, 0, 0, 0},
          true};
}

inline Answer bytesAnswer(std::vector<std::uint8_t> bytes, bool fill = true) {
  return {device::kStatusSuccess, std::move(bytes), fill};
}

// With no output, nothing is padded, and ioControl pads only successes anyway.
inline Answer failAnswer(device::NtStatus status) {
  return {status, {}, false};
}

// Answers each code from its queue first, then from its default, and otherwise with a
// default-constructed Answer, which is a success of zeros filled to the size asked. Every member
// is read and written under `mutex_`.
class ScriptedDevice : public device::DeviceHandler {
public:
  // Status polls succeed with result 0 unless a test scripts them or replaces this default.
  explicit ScriptedDevice(std::uint32_t statusCode) : statusCode_(statusCode) {
    defaults_[statusCode] = statusAnswer(0);
  }

  void script(std::uint32_t code, Answer answer) {
    std::lock_guard lock(mutex_);
    queues_[code].push_back(std::move(answer));
  }
  // Queues `times` copies of `answer`; zero or a negative count queues nothing.
  void scriptTimes(std::uint32_t code, const Answer& answer, int times) {
    for (int i = 0; i < times; ++i) script(code, answer);
  }
  void setDefault(std::uint32_t code, Answer answer) {
    std::lock_guard lock(mutex_);
    defaults_[code] = std::move(answer);
  }
  // Called for every request before the script is consulted (e.g. to check serialisation).
  void setObserver(std::function<void(const SentRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<SentRequest> sent(std::uint32_t code) const {
    std::lock_guard lock(mutex_);
    std::vector<SentRequest> out;
    for (const auto& r : sent_)
      if (r.code == code) out.push_back(r);
    return out;
  }
  // Requests other than status polls, in order.
  std::vector<std::uint32_t> commandCodes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> out;
    for (const auto& r : sent_)
      if (r.code != statusCode_) out.push_back(r.code);
    return out;
  }
  // Only the log is cleared; queues, defaults, the observer and the open count stay.
  void clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

  device::NtStatus create(device::FileId) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    return device::kStatusSuccess;
  }
  // Logging and picking the answer happen in one locked step, so queued answers go out in the
  // order requests are logged. The observer is copied under the lock but called after it is
  // released, so it may call `sent()` or `script()` without deadlocking on the non-recursive
  // mutex.
  void ioControl(device::IoControlRequest request, device::IoControlCompletion done) override {
    Answer answer;
    std::function<void(const SentRequest&)> observer;
    SentRequest sent{request.code, request.input, request.outputSize};
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(sent);
      observer = observer_;
      auto q = queues_.find(request.code);
      if (q != queues_.end() && !q->second.empty()) {
        // A queued answer is used once and removed; a default is copied and serves every later
        // request.
        answer = std::move(q->second.front());
        q->second.pop_front();
      } else if (auto d = defaults_.find(request.code); d != defaults_.end()) {
        answer = d->second;
      }
    }
    if (observer) observer(sent);
    // E.g. statusAnswer's 8 bytes asked for with `outputSize` 16 come back followed by 8 zeros;
    // with `outputSize` 4 the next step keeps only the first 4.
    if (answer.fillToSize && device::ntSuccess(answer.status) && answer.output.size() < request.outputSize)
      answer.output.resize(request.outputSize);
    if (answer.output.size() > request.outputSize) answer.output.resize(request.outputSize);
    done(answer.status, std::move(answer.output));
  }
  void cancel(device::FileId, std::uint64_t) override {}
  void cleanup(device::FileId) override {}
  void close(device::FileId) override {}

private:
  std::uint32_t statusCode_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::deque<Answer>> queues_;
  std::map<std::uint32_t, Answer> defaults_;
  std::vector<SentRequest> sent_;
  std::function<void(const SentRequest&)> observer_;
  int opens_ = 0;
};

// Serves a ScriptedDevice under `name` in this process for the lifetime of the object.
class ServedScript {
public:
  // With no socket the device is served only in this process; if serveDevice returns nothing,
  // `serving()` reports false.
  ServedScript(const std::string& name, std::uint32_t statusCode)
      : device_(std::make_shared<ScriptedDevice>(statusCode)) {
    device::ServeOptions options;
    options.socket = false;
    served_ = device::serveDevice(name, device_, options);
  }
  ~ServedScript() { unplug(); }
  ScriptedDevice& operator*() { return *device_; }
  ScriptedDevice* operator->() { return device_.get(); }
  bool serving() const { return served_ != nullptr; }
  // `served_` is null after the first call, so a second unplug, including the destructor's, does
  // nothing.
  void unplug() {
    if (served_) served_->stop();
    served_.reset();
  }

private:
  std::shared_ptr<ScriptedDevice> device_;
  std::unique_ptr<device::ServedDevice> served_;
};

// E.g. 0x11223344 gives 44 33 22 11.
inline std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

} // namespace quenbar::recusb::testing
