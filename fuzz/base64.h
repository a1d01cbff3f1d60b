// Standard padded Base64, as the update configuration and manifest carry minisign files.
// The minisign readers take that Base64; a fuzz input is tried both as it and as the file itself.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell::fuzz {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Calls `check` with the input as it is and with its Base64.
inline void check_as_is_and_base64(const std::uint8_t* data, std::size_t size,
                                   void (*check)(std::string_view)) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  check(base64(bytes));
}

}  // namespace tidewell::fuzz
