// The update thread and the exit step: a cycle right after start and every six hours keeps the
// newest verified release in Pending; quitting installs it. Nothing is shown or logged.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "shell/app.h"

namespace tidewell::updates {

// Measured from the end of one cycle to the start of the next.
inline constexpr std::chrono::seconds UPDATE_INTERVAL{21600};

// Registers an empty Pending and starts the detached update thread. Fails only when the thread
// cannot be started, which the caller treats as fatal.
std::expected<void, std::string> start_update_loop(const shell::AppHandle& app);

// One cycle: check, and download a release that is not already pending. Every failure ends the
// cycle and keeps what was pending.
void run_update_cycle(const shell::AppHandle& app);

// The exit step: takes the pending update, if any, and installs it; a failure is discarded.
void install_pending(const shell::AppHandle& app);

}  // namespace tidewell::updates
