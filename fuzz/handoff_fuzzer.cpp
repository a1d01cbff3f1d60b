// libFuzzer target: arbitrary bytes as a single-instance hand-off message. A message that decodes
// and carries the separator must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto handoff = tidewell::shell::decode_handoff(message);
  if (!handoff) return 0;
  if (handoff->arguments.empty()) std::abort();
  const auto encoded = tidewell::shell::encode_handoff(handoff->working_folder, handoff->arguments);
  if (message.find(std::string_view("\0\0", 2)) != std::string_view::npos && encoded != message) {
    std::abort();
  }
  if (tidewell::shell::decode_handoff(encoded) != handoff) std::abort();
  return 0;
}
