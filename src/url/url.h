// URLs as the WHATWG URL Standard defines them: parsing against an optional base, the URL API's
// component getters, origins, and serialisation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::url {

// The Standard reports only "failure"; validation errors are not surfaced.
enum class ParseError { Failure };

// An origin: a (scheme, host, port) tuple, or opaque. An opaque origin equals no origin, not even
// another opaque one, which is what every comparison in this application needs.
struct Origin {
  bool opaque = true;
  std::string scheme;                 // tuple only
  std::string host;                   // tuple only: the serialised host
  std::optional<std::uint16_t> port;  // tuple only: null when the scheme's default port applies

  // The ASCII serialisation: "null" when opaque, else scheme "://" host [":" port].
  std::string serialize() const;
};

bool same_origin(const Origin& a, const Origin& b);

class Url {
 public:
  // Getters named after the URL API (all return the API's serialised forms).
  std::string href() const;
  std::string protocol() const;  // scheme followed by ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;  // host with ":" port when a port is present
  std::string hostname() const;
  std::string port() const;  // "" when null
  std::string pathname() const;
  std::string search() const;  // "" or "?" followed by the query
  std::string hash() const;    // "" or "#" followed by the fragment
  Origin origin() const;

  // Raw record fields.
  const std::string& scheme() const { return scheme_; }  // lower-case, no ":"
  bool has_host() const;                                 // host is not null
  std::optional<std::uint16_t> port_number() const;      // null when default or absent
  bool is_special() const;
  bool has_opaque_path() const;
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend std::expected<Url, ParseError> parse(std::string_view input, const Url* base);

  // The record's representation belongs to the parser (url.cpp).
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // the serialised host; null when the URL has none
  std::optional<std::uint16_t> port_;
  // The serialised path: the opaque path itself, or each segment preceded by "/" ("" is the
  // empty list, "/" one empty segment). Segments never contain "/", so the string is the list.
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser without a state override. A base, when given, resolves relative input.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
// Convenience: parses `base` first; fails when either does.
std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

}  // namespace tidewell::url
