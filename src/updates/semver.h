// Semantic versions (semver.org 2.0.0), with the update order: build metadata breaks ties.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; no leading "v".
std::optional<SemVer> parse_semver(std::string_view text);
// As parse_semver, after dropping any number of leading "v" characters.
std::optional<SemVer> parse_semver_ignoring_v(std::string_view text);

// Standard text form: "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
std::string to_string(const SemVer& version);

// Precedence, then build metadata compared like pre-release identifiers (the greater is newer).
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace tidewell::updates
