// The update manifest, the platform keys of this build, and the choice of the release to fetch.
// Pure functions: no network, no files.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/error.h"
#include "updates/semver.h"

namespace tidewell::updates {

// What this build is, as the update server names it.
struct Target {
  std::string os;                             // "linux"
  std::string arch;                           // "x86", "x86_64", "arm" or "aarch64"
  std::optional<std::string> installer_kind;  // "app": the application folder; null when unknown
};

// This build: "linux", the architecture it was compiled for, installer kind "app".
Target build_target();

// Keys tried in order: "os-arch-kind" (when the kind is known), then "os-arch".
std::vector<std::string> platform_keys(const Target& target);

struct ReleaseEntry {
  std::string url;
  std::string signature;  // Base64 of the signature file
};

struct Manifest {
  SemVer version;
  std::optional<std::map<std::string, ReleaseEntry, std::less<>>> platforms;
  std::optional<ReleaseEntry> entry;  // top-level "url" and "signature", used without "platforms"
};

// What a check hands on: enough to download, verify and later install the release.
struct UpdateDescriptor {
  std::string version;  // normalised: standard form, no leading "v"
  std::string download_url;
  std::string signature;                    // signature text from the manifest
  std::optional<std::string> platform_key;  // null when the top-level entry was used

  friend bool operator==(const UpdateDescriptor&, const UpdateDescriptor&) = default;
};

// RFC 3339 "date-time" (section 5.6), with calendar checks on the day of the month.
bool is_rfc3339_date_time(std::string_view text);

std::expected<Manifest, Error> parse_manifest(std::string_view json_text);

// Nothing when the manifest's version is not strictly newer than `running`; otherwise the entry
// for the first platform key present, or an error when there is none.
std::expected<std::optional<UpdateDescriptor>, Error> choose_release(
    const Manifest& manifest, const SemVer& running, const std::vector<std::string>& keys);

}  // namespace tidewell::updates
