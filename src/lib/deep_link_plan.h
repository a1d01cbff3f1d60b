// What a delivery of deep links asks of the main window. Pure: URLs in, an action out.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "url/url.h"

namespace tidewell {

inline constexpr std::string_view CALLBACK_HOST = "callback";
inline constexpr std::string_view OPEN_HOST = "open";
// The only query keys passed on to the site.
inline constexpr std::array<std::string_view, 3> CALLBACK_KEYS = {"code", "error",
                                                                  "error_description"};
inline constexpr std::string_view CALLBACK_PATH = "/callback";

// What one delivery of deep links asks of the main window.
struct DeepLinkAction {
  std::optional<std::string> navigate_to;  // the site's callback page
  bool show_window = false;

  friend bool operator==(const DeepLinkAction&, const DeepLinkAction&) = default;
};

// The first usable callback of `urls` wins; without one, an "open" URL only shows the window;
// anything else does nothing.
DeepLinkAction plan_deep_links(std::span<const url::Url> urls, std::string_view scheme,
                               const url::Url& site_url);

}  // namespace tidewell
