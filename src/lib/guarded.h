// A value behind its own mutex, taken for exactly one read or one update at a time.
#pragma once

#include <mutex>
#include <utility>

namespace tidewell {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  T read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Calls f(T&) under the lock and returns what f returns. f must not block or take another lock.
  template <class F>
  auto update(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tidewell
