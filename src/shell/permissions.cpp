#include "shell/permissions.h"

#include <algorithm>

namespace tidewell::shell {

std::optional<std::string_view> command_family(std::string_view command) {
  auto colon = command.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view family = command.substr(0, colon);
  if (std::ranges::find(COMMAND_FAMILIES, family) == COMMAND_FAMILIES.end()) return std::nullopt;
  return family;
}

std::expected<void, std::string> check_permission_set(const nlohmann::json& permissions) {
  if (!permissions.is_array()) return std::unexpected("the permission set must be a list");
  if (!permissions.empty()) {
    // A grant would have to be matched against the calling frame's real security origin, which
    // only the web process knows; the channel cannot honour one until it carries that origin.
    return std::unexpected(
        "the permission set must grant nothing: the page channel cannot verify a page's origin");
  }
  return {};
}

Caller caller_of(std::string_view page_url, const url::Origin& site_origin) {
  auto page = url::parse(page_url);
  if (page && url::same_origin(page->origin(), site_origin)) return Caller::Local;
  return Caller::Remote;
}

std::string decide_call(Caller caller, const nlohmann::json& message) {
  if (!message.is_object()) return std::string(MALFORMED_CALL);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::string(MALFORMED_CALL);
  const std::string& command = cmd->get_ref<const std::string&>();

  // A family command, and every call from a remote page, needs a grant; there is none.
  if (caller == Caller::Remote || command_family(command)) {
    return "Command " + command + " not allowed by ACL";
  }
  // Anything else would go to the application's own command handler, which knows no command.
  return "Command " + command + " not found";
}

}  // namespace tidewell::shell
