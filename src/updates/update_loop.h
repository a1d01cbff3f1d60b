// The update thread and the exit step: a cycle right after start and every six hours keeps the
// newest verified release in Pending; quitting installs it. Nothing is shown or logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace tidewell::updates {

// Measured from the end of one cycle to the start of the next.
inline constexpr std::chrono::seconds UPDATE_INTERVAL{21600};

// "Right after start" means once the main window's first page load has ended, loaded or failed:
// the cycle's network start-up (TLS, resolver, connection) would otherwise compete with that load.
// A load that never ends holds the first cycle back no longer than this.
inline constexpr std::chrono::seconds FIRST_CYCLE_LATEST{60};

// Registered beside Pending; ends once and stays ended.
class FirstPageLoad {
 public:
  void end();
  // Until the load has ended or `timeout` has passed; true when it has ended.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
};

// Registers an empty Pending and starts the detached update thread. Fails only when the thread
// cannot be started, which the caller treats as fatal.
std::expected<void, std::string> start_update_loop(const shell::AppHandle& app);

// Lets the first cycle begin; later calls change nothing, and without self-update nothing happens.
// Any thread.
void first_page_load_ended(const shell::AppHandle& app);

// One cycle: check, and download a release that is not already pending. Every failure ends the
// cycle and keeps what was pending.
void run_update_cycle(const shell::AppHandle& app);

// The exit step: takes the pending update, if any, and installs it; a failure is discarded.
void install_pending(const shell::AppHandle& app);

}  // namespace tidewell::updates
