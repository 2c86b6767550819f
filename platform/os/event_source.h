// An observer list for one kind of system event: observers subscribe and get each event on the
// thread that raises it. The real backends raise events; tests inject them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::os {

// Unsubscribes when destroyed. Movable.
class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Subscription() { reset(); }
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void reset() {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }
  bool active() const { return static_cast<bool>(cancel_); }

private:
  std::function<void()> cancel_;
};

// Observers are called outside the list's lock, so an observer may subscribe or unsubscribe
// (itself included) while an event is being delivered; after unsubscribe returns, the observer
// is not called again except by a delivery already under way on another thread.
template <typename Event> class EventSource {
public:
  using Observer = std::function<void(const Event&)>;

  EventSource() : state_(std::make_shared<State>()) {}
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  [[nodiscard]] Subscription subscribe(Observer observer) {
    auto entry = std::make_shared<Observer>(std::move(observer));
    {
      std::lock_guard lock(state_->mutex);
      state_->observers.push_back(entry);
    }
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, entry] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        std::erase(state->observers, entry);
      }
    });
  }

  // Delivers `event` to every current observer, in subscription order.
  void raise(const Event& event) {
    std::vector<std::shared_ptr<Observer>> copy;
    {
      std::lock_guard lock(state_->mutex);
      copy = state_->observers;
    }
    for (const auto& observer : copy) {
      bool stillSubscribed;
      {
        std::lock_guard lock(state_->mutex);
        stillSubscribed =
            std::find(state_->observers.begin(), state_->observers.end(), observer) != state_->observers.end();
      }
      if (stillSubscribed) (*observer)(event);
    }
  }

  std::size_t observerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->observers.size();
  }

private:
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
  };
  std::shared_ptr<State> state_;
};

} // namespace quenbar::os
#pragma GCC visibility pop
