#include "navigation/navigation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tidewell::navigation {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_http_or_https(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

}  // namespace

NavigationDecision classify_navigation(const url::Url& url, const url::Url& site_url,
                                       bool on_payment_page) {
  const std::string& scheme = url.scheme();
  // Locally generated documents (blob, data, about) and the retry link: the schemes are distinct,
  // so their order among themselves does not matter, only that they come first.
  if (contains(ALWAYS_ALLOWED_SCHEMES, scheme)) return NavigationDecision::Allow;
  if (scheme == RETRY_SCHEME) return NavigationDecision::Retry;
  // While a payment page is shown, everything it reaches over the web stays in the window.
  if (on_payment_page && is_http_or_https(scheme)) return NavigationDecision::Allow;

  if (url::same_origin(url.origin(), site_url.origin())) {
    const std::string path = url.pathname();
    if (path == "/") return NavigationDecision::RedirectToManager;
    if (is_in_app_path(path)) return NavigationDecision::Allow;
    return NavigationDecision::OpenExternally;
  }
  if (is_payment_page(url)) return NavigationDecision::Allow;
  if (is_external_scheme(url)) return NavigationDecision::OpenExternally;
  return NavigationDecision::Block;
}

bool is_payment_page(const url::Url& url) {
  return url.scheme() == "https" && url.has_host() && contains(PAYMENT_HOSTS, url.hostname());
}

bool is_external_scheme(const url::Url& url) {
  return contains(EXTERNAL_SCHEMES, url.scheme());
}

bool is_in_app_path(std::string_view path) {
  return std::ranges::any_of(IN_APP_PATHS, [path](std::string_view entry) {
    if (path == entry) return true;
    return path.size() > entry.size() && path.starts_with(entry) &&
           (path[entry.size()] == '/' || path[entry.size()] == '.');
  });
}

url::Url manager_url(const url::Url& site_url) {
  auto resolved = url::parse(MANAGER_PATH, &site_url);
  if (!resolved) {
    std::fputs("internal error: the site's URL is a base\n", stderr);
    std::abort();
  }
  return *std::move(resolved);
}

}  // namespace tidewell::navigation
