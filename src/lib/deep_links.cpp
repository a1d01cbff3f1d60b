/*
 * Connects the deep links delivered to the application with its main window. start_deep_links
 * takes the scheme from the configuration and passes each delivery to handle_deep_links, which has
 * plan_deep_links decide and then carries out the result.
 */
#include "lib/deep_links.h"


#include "lib/config.h"
#include "lib/fatal.h"
#include "lib/main_window.h"
#include "shell/deep_links.h"

namespace tidewell {
namespace {

// The facility's "desktopSchemes" array, or null.
const nlohmann::json* desktop_scheme_list(const shell::Config& config) {
  // The result points at the array in place, so it must not outlive the settings it came from.
  const auto* settings = config.facility(DEEP_LINK_FACILITY);
  if (!settings || !settings->is_object()) return nullptr;
  auto list = settings->find("desktopSchemes");
  return list != settings->end() && list->is_array() ? &*list : nullptr;
}

}  // namespace

void handle_deep_links(const shell::AppHandle& app, std::string_view scheme,
                       const url::Url& site_url, std::span<const url::Url> urls) {
  auto action = plan_deep_links(urls, scheme, site_url);
  if (action.navigate_to) navigate_main_window(app, std::move(*action.navigate_to));
  if (action.show_window) show_main_window(app);
}

std::vector<std::string> deep_link_schemes(const shell::Config& config) {
  std::vector<std::string> schemes;
  if (const auto* list = desktop_scheme_list(config)) {
    for (const auto& entry : *list) {
      if (entry.is_string()) schemes.push_back(entry.get<std::string>());
    }
  }
  return schemes;
}

// Looks at the first entry alone: for [7, "x"] this gives nothing, while deep_link_schemes gives
// "x".
std::optional<std::string> deep_link_scheme(const shell::Config& config) {
  const auto* list = desktop_scheme_list(config);
  if (!list || list->empty() || !list->front().is_string()) return std::nullopt;
  return list->front().get<std::string>();
}

void start_deep_links(const shell::AppHandle& app, const url::Url& site_url) {
  auto scheme = deep_link_scheme(app.config());
  if (!scheme) {
    fatal(
        "the configuration is expected to set the desktop deep-link schemes "
        "(facilities.deep-links.desktopSchemes)");
  }
  auto links = app.state().try_get<shell::DeepLinks>();
  if (!links) return;
  // The handler holds copies because it stays registered after this function has returned and its
  // reference parameters may be gone.
  auto handler = [app, scheme = *scheme, site_url](const std::vector<url::Url>& urls) {
    handle_deep_links(app, scheme, site_url, urls);
  };
  // The launch's links are handled before registration, which also moves the handler away;
  // swapping the two steps would call a moved-from handler.
  if (!links->launch_urls().empty()) handler(links->launch_urls());
  links->on_open_urls(std::move(handler));
}

}  // namespace tidewell
