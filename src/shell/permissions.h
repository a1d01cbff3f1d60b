// What page scripts may ask of the native side: the command families on the page channel, the
// permission set for web content, and the decision on each call.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace tidewell::shell {

// The command families that exist on the channel. A command is named "family:command".
inline constexpr std::array<std::string_view, 13> COMMAND_FAMILIES = {
    "window", "webview",   "event",  "app",     "path",         "menu",      "tray",
    "image",  "resources", "opener", "updater", "window-state", "deep-link",
};

// The family a command name addresses: the text before its first ':' when that is a family.
std::optional<std::string_view> command_family(std::string_view command);

// Checks the configuration's permission set (its list of grants). It must grant nothing: the
// channel knows a calling page only by what the page says about itself, which cannot back a grant.
std::expected<void, std::string> check_permission_set(const nlohmann::json& permissions);

// A calling page is local when its URL is on the site origin; every other page is remote.
enum class Caller { Local, Remote };
Caller caller_of(std::string_view page_url, const url::Origin& site_origin);

// The text a call from `caller` is rejected with. The permission set grants nothing and the
// application has no commands of its own, so every call is rejected: a family command, or any call
// from a remote page, as not allowed; any other call as not found; a message that is not an object
// with a text `cmd` as malformed.
std::string decide_call(Caller caller, const nlohmann::json& message);

inline constexpr std::string_view MALFORMED_CALL =
    "Invalid command message: expected an object with a text cmd";

}  // namespace tidewell::shell
