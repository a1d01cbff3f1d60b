// Hands work to the GTK main thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace tidewell::shell::gtk {

class Dispatcher {
 public:
  Dispatcher() : main_thread_(std::this_thread::get_id()) {}

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Queues the task on the default main context; it runs on a later loop iteration, never inline.
  static void post(std::function<void()> task);

  // Runs `f` on the main thread and returns its result; inline when already there. A loop that
  // does not answer within a few seconds yields a default value rather than a hang.
  template <class F>
  auto call(F f) const -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post([promise, f = std::move(f)]() mutable { promise->set_value(f()); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return R{};
    return future.get();
  }

  // Runs `f` on the main thread: inline when already there, else queued.
  void run(std::function<void()> f) const {
    if (on_main_thread()) {
      f();
    } else {
      post(std::move(f));
    }
  }

 private:
  std::thread::id main_thread_;
};

}  // namespace tidewell::shell::gtk
