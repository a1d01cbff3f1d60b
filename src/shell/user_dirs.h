// Per-user folders after the XDG Base Directory Specification.
#pragma once

#include <filesystem>
#include <optional>

namespace tidewell::shell {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home folder taken from the
// password database when HOME is unset); empty when neither is known.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace tidewell::shell
