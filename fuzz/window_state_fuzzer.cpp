// libFuzzer target: arbitrary bytes as the saved window-state file. Whatever loads must be written
// back in a form that loads to the same states, and writing must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto states = tidewell::shell::parse_window_states(bytes);
  if (!states) return 0;
  const std::string written = tidewell::shell::serialize_window_states(*states);
  auto again = tidewell::shell::parse_window_states(written);
  if (!again || *again != *states) std::abort();
  if (tidewell::shell::serialize_window_states(*again) != written) std::abort();
  return 0;
}
