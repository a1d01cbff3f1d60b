// The user's own folders, as the desktop names them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tidewell::shell {

// The XDG download directory (user-dirs.dirs), else "Downloads" in the home folder; an error when
// the home folder is unknown.
std::expected<std::filesystem::path, std::string> download_folder();

}  // namespace tidewell::shell
