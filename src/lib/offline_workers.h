// The background checks that put up the offline page and take it down again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace tidewell {

// Probes the site on a detached worker thread; when it cannot be reached the main window is sent
// to the offline page. Returns at once.
void check_site_at_startup(const shell::AppHandle& app);

// Probes the site on a detached worker thread, then sends the main window to the last site page
// (or the manager page when none has loaded yet), or to the offline page afresh when the site is
// still unreachable. Returns at once.
void start_retry(const shell::AppHandle& app);

// Follows the main window's loads: while it shows the offline page the site is probed again by
// itself, after each of offline::offline_probe_delay's waits and at once when the network changes,
// and once it answers the window goes where a retry would send it. Main thread (the page-load
// hook), with the address of each load.
void follow_offline_page(const shell::AppHandle& app, const std::string& address);

// The waits of the probes that bring the offline page back by themselves. Each stretch of the
// offline page on screen is a watch of its own; any thread.
class OfflineWatch {
 public:
  // Starts a watch unless one is on; returns its number.
  std::optional<std::uint64_t> start();
  // Ends the watch that is on, if any, and wakes its waiter.
  void stop();
  // Ends watch `watch` when it is still on (its prober gives up).
  void finish(std::uint64_t watch);
  // Wakes the waiter at once (the network changed).
  void nudge();
  // Waits up to `delay`, less when nudged; false when watch `watch` has ended.
  bool wait(std::uint64_t watch, std::chrono::milliseconds delay);
  bool is_on(std::uint64_t watch);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t current_ = 0;
  bool on_ = false;
  bool nudged_ = false;
};

}  // namespace tidewell
