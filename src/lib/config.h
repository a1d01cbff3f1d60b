// The configuration record of this application: materialised once at startup, read-only after.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "shell/config.h"
#include "shell/self_updater.h"

namespace tidewell {

// The facility names under which the record keeps facility settings.
inline constexpr std::string_view DEEP_LINK_FACILITY = "deep-links";
inline constexpr std::string_view UPDATER_FACILITY = shell::SELF_UPDATER_FACILITY;
inline constexpr std::string_view MAIN_WINDOW = "main";

// Builds the record by calling `build` on a short-lived worker thread with an 8 MiB stack and
// waiting for it. A thread that cannot be started is fatal; a build that fails prints a diagnostic
// and ends the process with status 101.
shell::Config materialise_config(const std::function<shell::Config()>& build);

// The record embedded in a binary, parsed, with its window icon (`icon_size` pixels square, RGBA);
// a document that does not parse, or an icon of the wrong size, ends the process as above (call it
// inside materialise_config).
shell::Config parse_embedded_config(std::string_view document,
                                    std::span<const unsigned char> icon_rgba, int icon_size);

// Self-update is on exactly when the updater's settings hold a public key that is text with at
// least one character left after trimming Unicode white space.
bool updates_enabled(const shell::Config& config);

}  // namespace tidewell
