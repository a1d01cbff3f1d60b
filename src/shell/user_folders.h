// The user's own folders, as the desktop names them (XDG Base Directory and user-dirs).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tidewell::shell {

// The XDG download directory (user-dirs.dirs), else "Downloads" in the home folder; an error when
// the home folder is unknown.
std::expected<std::filesystem::path, std::string> download_folder();

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home folder taken from the
// password database when HOME is unset); empty when neither is known. Read afresh on every call.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace tidewell::shell
