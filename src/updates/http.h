// One HTTPS GET into memory with libcurl: certificates and host names verified, a cap on the body
// and a stall timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updates/error.h"

namespace tidewell::updates {

inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{4} << 20;  // 4 MiB
inline constexpr std::size_t MAX_ARCHIVE_BYTES = std::size_t{1} << 30;   // 1 GiB
// A transfer is abandoned when less than STALL_BYTES_PER_SECOND arrives for the stall time
// (connecting included), so a silent server cannot hold the update thread forever.
inline constexpr std::chrono::seconds STALL_TIME{300};
inline constexpr long STALL_BYTES_PER_SECOND = 100;

struct HttpSettings {
  std::size_t max_manifest_bytes = MAX_MANIFEST_BYTES;
  std::size_t max_archive_bytes = MAX_ARCHIVE_BYTES;
  std::chrono::seconds stall_time = STALL_TIME;
  // PEM of a CA trusted in addition to the system store. Set only by tests, in-process.
  std::string extra_ca_pem;
};

struct HttpRequest {
  std::string url;  // https only; redirects are followed to https URLs only
  std::string_view accept;
  std::string user_agent;
  std::size_t max_body = 0;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;  // read only for a status from 200 to 299
};

bool is_success(long status);

// Network when the transfer fails or stalls, TooLarge when the body passes max_body.
std::expected<HttpResponse, Error> http_get(const HttpRequest& request,
                                            const HttpSettings& settings);

}  // namespace tidewell::updates
