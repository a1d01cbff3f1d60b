/*
 * Turns the configuration record's update settings into working update operations. At application
 * setup the facility builds a SelfUpdater from the record and its options and puts it in the state
 * store. Both operations then use the settings gathered there, so checking and installing share
 * one public key.
 */
#include "shell/self_updater.h"

#include <utility>

namespace tidewell::shell {
namespace {

class SelfUpdaterFacility : public Facility {
 public:
  explicit SelfUpdaterFacility(SelfUpdaterOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return SELF_UPDATER_FACILITY; }
  void on_setup(const AppHandle& app) override {
    app.state().manage(std::make_shared<SelfUpdater>(app.config(), options_));
  }

 private:
  SelfUpdaterOptions options_;
};

}  // namespace

SelfUpdater::SelfUpdater(const Config& config, SelfUpdaterOptions options)
    : identifier_(config.identifier), options_(std::move(options)) {
  // Settings that are missing or of the wrong type leave the updater without them; make_updater
  // then refuses it, and every cycle ends there.
  if (const auto* settings = config.facility(SELF_UPDATER_FACILITY);
      settings && settings->is_object()) {
    if (auto endpoints = settings->find("endpoints");
        endpoints != settings->end() && endpoints->is_array()) {
      for (const auto& endpoint : *endpoints) {
        // An entry that is not text keeps its place as an empty one instead of being dropped:
        // ["a", 5] becomes "a" and "".
        settings_.endpoints.push_back(endpoint.is_string() ? endpoint.get<std::string>() : "");
      }
    }
    if (auto key = settings->find("publicKey"); key != settings->end() && key->is_string()) {
      settings_.public_key = key->get<std::string>();
    }
  }
  settings_.current_version = config.version_text;
  // Taken from the member, because the parameter `options` was already moved from in the
  // initializer list.
  settings_.http = options_.http;
}

std::expected<updates::Updater, updates::Error> SelfUpdater::updater() const {
  return updates::make_updater(settings_);
}

std::expected<void, updates::Error> SelfUpdater::install(
    const updates::UpdateDescriptor& update, std::span<const std::uint8_t> archive) const {
  // The argument of value_or is evaluated first, so the executable's folder is looked up even when
  // a target is set.
  const auto target = options_.install_target.value_or(updates::running_executable_folder());
  return updates::install_release(target, identifier_, {archive, update.version, update.signature},
                                  settings_.public_key, options_.install);
}

std::unique_ptr<Facility> make_self_updater_facility(SelfUpdaterOptions options) {
  return std::make_unique<SelfUpdaterFacility>(std::move(options));
}

}  // namespace tidewell::shell
