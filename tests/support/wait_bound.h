// How long a test waits for what it expects before it gives up.
#pragma once

#include <chrono>

namespace tidewell::testing {

// Generous: a busy machine (builds beside the suite) is several times slower than a quiet one, and
// a wait ends as soon as its condition holds, so a passing test pays nothing for it. A test that
// checks that something does not happen passes its own short bound.
inline constexpr std::chrono::seconds WAIT_BOUND{60};

}  // namespace tidewell::testing
