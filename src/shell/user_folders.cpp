/*
 * Finds per-user folders by trying sources in order of preference and moving on when one gives
 * nothing usable. The configuration folder comes from the environment, then the password database;
 * the download folder is left to GLib. Nothing here creates a folder or tests that it exists.
 */
#include "shell/user_folders.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tidewell::shell {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives 0 and a null `found`, hence both tests. `pw_dir` points into
  // `buffer`, so the path is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() {
  // XDG: a relative value is invalid and is ignored.
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) {
    return std::filesystem::path(dir);
  }
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected("the home folder is unknown");
  return std::filesystem::path(home) / "Downloads";
}

}  // namespace tidewell::shell
