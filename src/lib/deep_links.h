// Sign-in callbacks through the application's own URL scheme: a callback URL becomes the site's
// callback page in the main window; an "open" URL only brings the window forward.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/deep_link_plan.h"
#include "shell/app.h"
#include "shell/config.h"
#include "url/url.h"

namespace tidewell {

// Carries out the plan: loads the callback page, brings the window forward. Any thread.
void handle_deep_links(const shell::AppHandle& app, std::string_view scheme,
                       const url::Url& site_url, std::span<const url::Url> urls);

// The configured desktop schemes that are text, in their order.
std::vector<std::string> deep_link_schemes(const shell::Config& config);
// The deep-link scheme: the first desktop scheme, when it is text.
std::optional<std::string> deep_link_scheme(const shell::Config& config);

// Handles the launch's deep links, then every later delivery. Exits with a fatal error when the
// configuration has no deep-link scheme.
void start_deep_links(const shell::AppHandle& app, const url::Url& site_url);

}  // namespace tidewell
