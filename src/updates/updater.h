// The update exchange as the update thread uses it: build an updater from the configuration,
// check for a newer release, download and verify its archive.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "updates/error.h"
#include "updates/http.h"
#include "updates/manifest.h"
#include "updates/semver.h"

namespace tidewell::updates {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs, tried in order; may carry placeholders
  std::string public_key;              // Base64 of the minisign public-key file
  std::string current_version;         // the running application's version
  Target target = build_target();
  HttpSettings http;
};

struct Updater {
  UpdaterSettings settings;
  SemVer current_version;
};

// Fails on no endpoint, an endpoint that is not an https URL, an undecodable public key or a
// current version that is not a semantic version.
std::expected<Updater, Error> make_updater(UpdaterSettings settings);

// "Tidewell/<version>".
std::string user_agent(const Updater& updater);

// Nothing when the server has no release newer than the running one.
std::expected<std::optional<UpdateDescriptor>, Error> check(const Updater& updater);

// The archive bytes, only once their signature verified.
std::expected<std::vector<std::uint8_t>, Error> download(const Updater& updater,
                                                         const UpdateDescriptor& update);

// The checks download makes, for bytes held since (before installing them).
std::expected<void, Error> verify_archive(const Updater& updater, const UpdateDescriptor& update,
                                          std::span<const std::uint8_t> archive);

}  // namespace tidewell::updates
