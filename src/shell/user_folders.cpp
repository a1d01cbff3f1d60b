#include "shell/user_folders.h"

#include <glib.h>

namespace tidewell::shell {

std::expected<std::filesystem::path, std::string> download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return std::filesystem::path(dir);
  }
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected("the home folder is unknown");
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace tidewell::shell
