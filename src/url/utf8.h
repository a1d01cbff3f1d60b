// UTF-8 decoding as the WHATWG Encoding Standard does it: each ill-formed sequence becomes one
// U+FFFD (maximal subparts), so the rest of the module can rely on well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tidewell::url::detail {

// Length of the well-formed prefix of `input`, in bytes.
std::size_t valid_utf8_prefix(std::string_view input);

inline bool is_valid_utf8(std::string_view input) {
  return valid_utf8_prefix(input) == input.size();
}

// "UTF-8 decode without BOM", re-encoded as UTF-8: ill-formed sequences become U+FFFD.
std::string replace_invalid_utf8(std::string_view input);

}  // namespace tidewell::url::detail
