/*
 * Decodes in one left-to-right pass that never rescans its own output, so "%2541" gives "%41" and
 * not "A".
 */
#include "url/percent_encode.h"

#include "url/code_points.h"

namespace tidewell::url::detail {

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // The bound keeps a cut-off escape such as "%4" as plain text.
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tidewell::url::detail
