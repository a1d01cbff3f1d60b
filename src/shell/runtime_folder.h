// The user's runtime folder ($XDG_RUNTIME_DIR) as the XDG Base Directory Specification defines it,
// read without GLib: the launcher, which must start fast, links the code that needs it.
#pragma once

#include <optional>
#include <string>

namespace tidewell::shell {

// `value` is the variable's value (null when unset); a relative path is ignored, as XDG asks.
inline std::optional<std::string> runtime_folder(const char* value) {
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace tidewell::shell
