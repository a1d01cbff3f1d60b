// The self-updater facility: builds the update exchange from the configuration record and installs
// releases into the application's own folder. Registered only when self-update is on; once the
// application is set up its operations are in the state store as SelfUpdater.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "shell/app.h"
#include "updates/install.h"
#include "updates/updater.h"

namespace tidewell::shell {

// The facility's name, under which the configuration record keeps its settings.
inline constexpr std::string_view SELF_UPDATER_FACILITY = "self-updater";

// What the configuration record does not say. The shipped application uses the defaults; tests
// hand in their own CA, install target and install seams.
struct SelfUpdaterOptions {
  updates::HttpSettings http;
  updates::InstallOptions install;
  std::optional<std::filesystem::path> install_target;  // default: the executable's folder
};

class SelfUpdater {
 public:
  SelfUpdater(const Config& config, SelfUpdaterOptions options);

  // An updater with the configured endpoints and public key and the application's version.
  std::expected<updates::Updater, updates::Error> updater() const;

  // Verifies the archive once more and replaces the install target with it.
  std::expected<void, updates::Error> install(const updates::UpdateDescriptor& update,
                                              std::span<const std::uint8_t> archive) const;

 private:
  updates::UpdaterSettings settings_;
  std::string identifier_;
  SelfUpdaterOptions options_;
};

std::unique_ptr<Facility> make_self_updater_facility(SelfUpdaterOptions options = {});

}  // namespace tidewell::shell
