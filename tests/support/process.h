// Runs another program from a test and waits for it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tidewell::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::chrono::microseconds elapsed{};
};

// Runs `argv` with `env` set on top of this process's environment; kills it after `timeout`.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace tidewell::testing
