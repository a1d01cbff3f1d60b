// Errors that stop the application: broken build-time configuration and failures to start.
#pragma once

#include <string_view>

namespace tidewell {

// The status of a process stopped by a fatal error.
inline constexpr int FATAL_STATUS = 101;

// Prints "tidewell: <message>" to standard error and ends the process with FATAL_STATUS.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tidewell
