// libFuzzer target: arbitrary bytes as a minisign signature file. The reader takes the Base64 of
// the file text, as the manifest carries it; the input is tried both as that text and as the file
// itself. A signature that decodes is checked against a fixed key and data, which must refuse it
// unless it really is that key's signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base64.h"
#include "updates/minisign.h"

namespace {

using tidewell::fuzz::base64;

void check(std::string_view file_base64) {
  using namespace tidewell::updates;
  // A key nobody holds the secret half of: all its signatures are forged.
  static const auto key = decode_public_key(base64(
      "untrusted comment: fuzz key\nRWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico\n"));
  if (!key) std::abort();
  const auto signature = decode_signature(file_base64);
  if (!signature) return;
  static const std::uint8_t data[] = {'d', 'a', 't', 'a'};
  if (verify_signature(*key, *signature, data)) std::abort();
  (void)check_version_binding(signature->trusted_comment, "1.2.3");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tidewell::fuzz::check_as_is_and_base64(data, size, check);
  return 0;
}
