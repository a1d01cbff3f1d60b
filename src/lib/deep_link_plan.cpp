#include "lib/deep_link_plan.h"

#include <algorithm>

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

}  // namespace tidewell
