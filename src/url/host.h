// The WHATWG URL Standard's host parser and host serialiser: domains (through UTS #46 with ICU),
// IPv4 addresses in all their numeric forms, IPv6 addresses, and opaque hosts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tidewell::url::detail {

// The host parser, returning the serialised host ("[...]" for IPv6), or nothing on failure.
// `is_opaque` is true for URLs of non-special schemes. The input is well-formed UTF-8.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// "Domain to ASCII" with beStrict false; exposed for the host conformance tests.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tidewell::url::detail
