// The navigation policy: what happens to every address the main window is about to load.
// Pure functions over parsed URLs; no I/O, no locks.
#pragma once

#include <array>
#include <string_view>

#include "url/url.h"

namespace tidewell::navigation {

// Scheme of the offline page's retry link.
inline constexpr std::string_view RETRY_SCHEME = "tidewell-retry";
// Locally generated documents, always loaded in the window.
inline constexpr std::array<std::string_view, 3> ALWAYS_ALLOWED_SCHEMES = {"blob", "data", "about"};
// Site paths that stay in the window.
inline constexpr std::array<std::string_view, 7> IN_APP_PATHS = {
    "/manager", "/sign-in", "/callback", "/signout", "/start", "/join", "/desktop-callback",
};
// The payment provider's hosted-checkout and billing-portal hosts.
inline constexpr std::array<std::string_view, 2> PAYMENT_HOSTS = {
    "checkout.stripe.com",
    "billing.stripe.com",
};
// Schemes that may be handed to the operating system.
inline constexpr std::array<std::string_view, 4> EXTERNAL_SCHEMES = {"http", "https", "mailto",
                                                                     "tel"};
// Target of the root-page redirect and of the retry fallback.
inline constexpr std::string_view MANAGER_PATH = "/manager";

enum class NavigationDecision {
  Allow,              // the load goes ahead in the window
  Retry,              // refused; the offline retry starts
  RedirectToManager,  // refused; the window then loads manager_url(site)
  OpenExternally,     // refused; the operating system's handler for the scheme gets the URL
  Block,              // refused; nothing else happens
};

// Decides a load of `url` in the main window, given the site URL and whether a payment page is
// currently shown.
NavigationDecision classify_navigation(const url::Url& url, const url::Url& site_url,
                                       bool on_payment_page);

// True for an https URL whose host is one of PAYMENT_HOSTS.
bool is_payment_page(const url::Url& url);

// True when the URL's scheme is one of EXTERNAL_SCHEMES.
bool is_external_scheme(const url::Url& url);

// True when `path` is an entry of IN_APP_PATHS, or starts with one followed by "/" or ".".
bool is_in_app_path(std::string_view path);

// The site URL with "/manager" resolved against it. The site URL is an absolute http(s) URL, so
// the resolution cannot fail; if it ever did, that is an internal error and the process aborts.
url::Url manager_url(const url::Url& site_url);

}  // namespace tidewell::navigation
