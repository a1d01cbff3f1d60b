#include "shell/runtime_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace tidewell::shell {
namespace {

// Makes `path` a folder of this user alone, or finds it so; `path`'s parent must exist.
bool make_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && is_private_folder(st, ::geteuid());
}

std::optional<std::string> cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = ::getpwuid(::geteuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.cache";
}

}  // namespace

std::optional<std::string> runtime_folder(const char* value) {
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

bool is_private_folder(const struct stat& st, uid_t user) {
  return S_ISDIR(st.st_mode) && st.st_uid == user && (st.st_mode & 0077) == 0 &&
         (st.st_mode & 0700) == 0700;
}

std::optional<std::string> usable_runtime_folder(const char* value) {
  auto folder = runtime_folder(value);
  struct stat st {};
  if (!folder || ::lstat(folder->c_str(), &st) != 0 || !is_private_folder(st, ::geteuid())) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string> private_folder(std::string_view name) {
  if (auto runtime = usable_runtime_folder(std::getenv("XDG_RUNTIME_DIR"))) return runtime;
  if (name.empty() || name.find('/') != std::string_view::npos || name.starts_with('.')) {
    return std::nullopt;
  }
  // /tmp, as the socket: a lock there serves this machine's starts alone. The name says whose it
  // is, so that another user's folder of the same name is not ours to wait for.
  const std::string shared = "/tmp/" + std::string(name) + "-" + std::to_string(::geteuid());
  if (make_private_folder(shared)) return shared;
  auto cache = cache_folder();
  if (!cache) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(*cache, error);
  const std::string own = *cache + "/" + std::string(name);
  if (make_private_folder(own)) return own;
  return std::nullopt;
}

}  // namespace tidewell::shell
