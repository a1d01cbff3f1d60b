/*
 * Reports an error on standard error and exits without unwinding the caller's stack.
 */
#include "lib/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace tidewell {

void fatal(std::string_view message) {
  std::fprintf(stderr, "tidewell: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::exit(FATAL_STATUS);
}

}  // namespace tidewell
