// The one main window, the scripts injected into its pages, and bringing it forward.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lib/shared.h"
#include "shell/app.h"

namespace tidewell {

// Turns off elastic overscroll and scroll chaining on every page of the main frame.
inline constexpr std::string_view OVERSCROLL_STYLE_SCRIPT =
    "(function () { var add = function () { var s = document.createElement('style'); "
    "s.textContent = 'html, body { overscroll-behavior: none; }'; "
    "(document.head || document.documentElement).appendChild(s); }; "
    "if (document.documentElement) { add(); } else { "
    "document.addEventListener('DOMContentLoaded', add); } })();";

// A JavaScript string literal of printable ASCII: '"' and '\' are escaped, every other character
// outside 0x20..0x7E is dropped.
std::string quote_js_string(std::string_view text);

// The desktop bridge: a read-only, non-enumerable `tidewellDesktop` global holding the version,
// defined only in documents whose origin is the site origin.
std::string bridge_script(std::string_view site_origin, std::string_view version);

// Builds the hidden main window from the configuration's "main" entry, with its scripts and
// hooks; it starts loading its initial page at once.
std::expected<std::shared_ptr<shell::Window>, std::string> create_main_window(
    const shell::AppHandle& app, const std::shared_ptr<Shared>& shared);

// Unminimises, shows and focuses the main window; does nothing when there is none. Any thread.
// `activation_token` is the token of the launch that asked for it, if any: a compositor that
// guards the focus brings the window forward only with one.
void show_main_window(const shell::AppHandle& app, const std::string& activation_token = {});

// Schedules a task on the main thread that makes the main window's web view load `url`, when the
// window exists by then. Any thread; returns at once.
void navigate_main_window(const shell::AppHandle& app, std::string url);

}  // namespace tidewell
