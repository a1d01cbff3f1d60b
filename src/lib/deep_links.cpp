#include "lib/deep_links.h"

#include <algorithm>

#include "lib/config.h"
#include "lib/fatal.h"
#include "lib/main_window.h"
#include "shell/deep_links.h"
#include "url/form_urlencoded.h"

namespace tidewell {
namespace {

bool is_link(const url::Url& link, std::string_view scheme, std::string_view host) {
  // The host of a URL of our own scheme is opaque and keeps its letter case: compared as bytes.
  return link.scheme() == scheme && link.has_host() && link.hostname() == host;
}

// The site's callback page for a callback URL, or null when the URL is not a usable callback.
std::optional<std::string> callback_target(const url::Url& link, std::string_view scheme,
                                           const url::Url& site_url) {
  if (!is_link(link, scheme, CALLBACK_HOST)) return std::nullopt;
  if (auto path = link.pathname(); !path.empty() && path != "/") return std::nullopt;

  url::FormPairs kept;
  for (auto& [name, value] : url::parse_form_urlencoded(link.query().value_or(""))) {
    bool wanted = std::ranges::find(CALLBACK_KEYS, name) != CALLBACK_KEYS.end();
    bool seen = std::ranges::any_of(kept, [&](const auto& pair) { return pair.first == name; });
    if (wanted && !seen) kept.emplace_back(std::move(name), std::move(value));
  }
  auto non_empty = [&](std::string_view name) {
    return std::ranges::any_of(
        kept, [&](const auto& pair) { return pair.first == name && !pair.second.empty(); });
  };
  if (!non_empty("code") && !non_empty("error")) return std::nullopt;

  auto page = url::parse(CALLBACK_PATH, &site_url);
  if (!page) return std::nullopt;
  return page->href() + "?" + url::serialize_form_urlencoded(kept);
}

// The facility's "desktopSchemes" array, or null.
const nlohmann::json* desktop_scheme_list(const shell::Config& config) {
  const auto* settings = config.facility(DEEP_LINK_FACILITY);
  if (!settings || !settings->is_object()) return nullptr;
  auto list = settings->find("desktopSchemes");
  return list != settings->end() && list->is_array() ? &*list : nullptr;
}

}  // namespace

DeepLinkAction plan_deep_links(std::span<const url::Url> urls, std::string_view scheme,
                               const url::Url& site_url) {
  for (const auto& link : urls) {
    if (auto target = callback_target(link, scheme, site_url)) return {std::move(target), true};
  }
  bool open = std::ranges::any_of(
      urls, [&](const url::Url& link) { return is_link(link, scheme, OPEN_HOST); });
  return {std::nullopt, open};
}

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
  auto handler = [app, scheme = *scheme, site_url](const std::vector<url::Url>& urls) {
    handle_deep_links(app, scheme, site_url, urls);
  };
  if (!links->launch_urls().empty()) handler(links->launch_urls());
  links->on_open_urls(std::move(handler));
}

}  // namespace tidewell
