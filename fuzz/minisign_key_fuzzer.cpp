// libFuzzer target: arbitrary bytes as a minisign public-key file, tried both as the Base64 the
// configuration holds and as the file text itself. A key that decodes must carry a known
// algorithm, and it must refuse a signature that is not its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base64.h"
#include "updates/minisign.h"

namespace {

void check(std::string_view file_base64) {
  using namespace tidewell::updates;
  const auto key = decode_public_key(file_base64);
  if (!key) return;
  const std::string_view algorithm(reinterpret_cast<const char*>(key->algorithm.data()),
                                   key->algorithm.size());
  if (algorithm != SIGALG && algorithm != SIGALG_HASHED) std::abort();
  static const std::uint8_t data[] = {'d', 'a', 't', 'a'};
  Signature forged;
  forged.algorithm = key->algorithm;
  forged.key_id = key->key_id;
  if (verify_signature(*key, forged, data)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tidewell::fuzz::check_as_is_and_base64(data, size, check);
  return 0;
}
