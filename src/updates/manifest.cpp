/*
 * Turns manifest JSON into a checked Manifest and picks from it the release this build should
 * fetch. parse_manifest stops at the first bad field and fills either the platform map or the
 * single top-level entry, not both. choose_release relies on that: it compares versions first,
 * then tries the keys in the order given, or takes the top-level entry when there is no map.
 */
#include "updates/manifest.h"

#include <nlohmann/json.hpp>

namespace tidewell::updates {
namespace {

using nlohmann::json;

Error invalid(std::string message) {
  return {ErrorKind::InvalidManifest, std::move(message)};
}

// Reads `count` digits at `pos`; -1 when they are not all digits.
int digits(std::string_view s, std::size_t pos, std::size_t count) {
  // Text that is too short gives -1 as well, so callers can ask for fields before checking the
  // length.
  if (pos + count > s.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

// `month` must be 1 to 12, since it indexes the table. 2000 is a leap year (divisible by 400) and
// 1900 is not, so their Februaries have 29 and 28 days.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// A JSON string field; absent and null are both "not given".
std::expected<std::optional<std::string>, Error> optional_string(const json& object,
                                                                 std::string_view name) {
  const auto it = object.find(name);
  // An empty optional is a success; the error is kept for a value of the wrong type. Callers
  // therefore test the result twice.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return std::unexpected(invalid("\"" + std::string(name) + "\" is not a string"));
  return it->get<std::string>();
}

// `where` opens the messages about the object itself. The same reader serves a platform's object
// and the whole document, so fields other than these two are ignored.
std::expected<ReleaseEntry, Error> read_entry(const json& object, std::string_view where) {
  if (!object.is_object())
    return std::unexpected(invalid(std::string(where) + " is not an object"));
  auto url = optional_string(object, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = optional_string(object, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*url || !*signature) {
    return std::unexpected(invalid(std::string(where) + " lacks \"url\" or \"signature\""));
  }
  return ReleaseEntry{std::move(**url), std::move(**signature)};
}

}  // namespace

Target build_target() {
#if defined(__x86_64__)
  constexpr const char* ARCH = "x86_64";
#elif defined(__i386__)
  constexpr const char* ARCH = "x86";
#elif defined(__aarch64__)
  constexpr const char* ARCH = "aarch64";
#elif defined(__arm__)
  constexpr const char* ARCH = "arm";
#else
#error "no update platform name for this architecture"
#endif
  return {"linux", ARCH, "app"};
}

std::vector<std::string> platform_keys(const Target& target) {
  const std::string base = target.os + "-" + target.arch;
  // The more specific key goes first because choose_release takes the first match:
  // "linux-x86_64-app", then "linux-x86_64".
  if (target.installer_kind) return {base + "-" + *target.installer_kind, base};
  return {base};
}

bool is_rfc3339_date_time(std::string_view s) {
  // full-date: date-fullyear "-" date-month "-" date-mday
  const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The order of the tests matters: a valid day proves there are at least 10 characters before
  // s[4] and s[7] are read, and the month is in range before days_in_month uses it.
  if (year < 0 || month < 1 || month > 12 || day < 1 || s[4] != '-' || s[7] != '-' ||
      day > days_in_month(year, month)) {
    return false;
  }
  // "T" (either case) then partial-time: time-hour ":" time-minute ":" time-second [time-secfrac]
  if (s.size() < 19 || (s[10] != 'T' && s[10] != 't')) return false;
  const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // Second 60 is allowed for leap seconds, at any hour and minute.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
      s[13] != ':' || s[16] != ':') {
    return false;
  }
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A point needs at least one digit after it: "12:00:00.5Z" passes, "12:00:00.Z" does not.
    if (pos == start) return false;
  }
  // time-offset: "Z" (either case) / ("+" / "-") time-hour ":" time-minute
  const auto offset = s.substr(pos);
  if (offset == "Z" || offset == "z") return true;
  // The offset is required, so a text ending after the seconds fails here. The size is tested
  // before the characters are indexed; "+02:00" has its sign at 0 and its colon at 3.
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':')
    return false;
  const int oh = digits(offset, 1, 2), om = digits(offset, 4, 2);
  return oh >= 0 && oh <= 23 && om >= 0 && om <= 59;
}

std::expected<Manifest, Error> parse_manifest(std::string_view json_text) {
  // Without exceptions, malformed text comes back as a discarded value, which is tested next.
  const json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected(invalid("manifest is not JSON"));
  if (!doc.is_object()) return std::unexpected(invalid("manifest is not a JSON object"));

  Manifest manifest;
  auto version = optional_string(doc, "version");
  if (!version) return std::unexpected(version.error());
  // "name" stands in when "version" is absent or null; a "version" of another type has already
  // failed.
  if (!*version) {
    version = optional_string(doc, "name");
    if (!version) return std::unexpected(version.error());
  }
  if (!*version) return std::unexpected(invalid("manifest has no \"version\""));
  const auto parsed = parse_semver_ignoring_v(**version);
  if (!parsed) return std::unexpected(invalid("\"" + **version + "\" is not a semantic version"));
  manifest.version = *parsed;

  // "notes" and "pub_date" are checked but not kept: a bad value rejects the manifest, a good one
  // has no further effect.
  if (auto notes = optional_string(doc, "notes"); !notes) return std::unexpected(notes.error());
  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return std::unexpected(invalid("\"pub_date\" is not an RFC 3339 date-time"));
  }

  const auto platforms = doc.find("platforms");
  if (platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::unexpected(invalid("\"platforms\" is not an object"));
    // Created before the loop so that an empty "platforms" object still counts as given.
    // choose_release then reports NoPlatformEntry instead of reaching for a top-level entry that
    // was not read.
    manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value, "platform \"" + key + "\"");
      // One bad entry rejects the whole manifest, even when it belongs to another platform.
      if (!entry) return std::unexpected(entry.error());
      manifest.platforms->emplace(key, std::move(*entry));
    }
  } else {
    auto entry = read_entry(doc, "manifest without \"platforms\"");
    if (!entry) return std::unexpected(entry.error());
    manifest.entry = std::move(*entry);
  }
  return manifest;
}

std::expected<std::optional<UpdateDescriptor>, Error> choose_release(
    const Manifest& manifest, const SemVer& running, const std::vector<std::string>& keys) {
  // This comes before the platform lookup, so a manifest of the same or an older version is no
  // error even if it lacks this platform.
  if (compare_versions(manifest.version, running) <= 0) return std::nullopt;
  UpdateDescriptor descriptor;
  descriptor.version = to_string(manifest.version);
  if (manifest.platforms) {
    for (const auto& key : keys) {
      if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        descriptor.download_url = it->second.url;
        descriptor.signature = it->second.signature;
        descriptor.platform_key = key;
        return descriptor;
      }
    }
    return std::unexpected(
        Error{ErrorKind::NoPlatformEntry, "manifest has no release for this platform"});
  }
  // Precondition: without `platforms`, `entry` must be set, as parse_manifest ensures. A Manifest
  // built by hand with neither would dereference an empty optional.
  descriptor.download_url = manifest.entry->url;
  descriptor.signature = manifest.entry->signature;
  return descriptor;
}

}  // namespace tidewell::updates
