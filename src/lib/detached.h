// Plain detached threads for blocking work, so that the main thread never waits for the network.
#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/fatal.h"

namespace tidewell {

// Starts `work` on a new detached thread; a thread that cannot be started is fatal.
template <class F>
void run_detached(F work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start a background thread: ") + e.what());
  }
}

}  // namespace tidewell
