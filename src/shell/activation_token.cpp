#include "shell/activation_token.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "shell/runtime_folder.h"
#include "updates/unique_fd.h"

namespace tidewell::shell {
namespace {

constexpr std::string_view TOKEN_FILE_SUFFIX = ".activation-token";

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// Removes the file at `path` when it is this user's; another user's file is not ours to delete.
void remove_if_ours(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

std::optional<std::string> read_token(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || judge_token_file(st, ::geteuid()) != TokenFileVerdict::Take) {
    return std::nullopt;
  }
  // One byte more than a token may have, so that a file that grew is caught.
  std::string token(MAX_ACTIVATION_TOKEN_BYTES + 1, '\0');
  std::size_t size = 0;
  while (size < token.size()) {
    ssize_t n = ::read(fd, token.data() + size, token.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    size += std::size_t(n);
  }
  token.resize(size);
  if (!is_valid_activation_token(token)) return std::nullopt;
  return token;
}

// The token in the file at `path`, when it is a valid token of this user.
std::optional<std::string> read_token_file(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  // Only a regular file is opened at all; O_NOFOLLOW and O_NONBLOCK keep a file swapped in
  // meanwhile (a symlink, a FIFO) from being followed or holding us up, and read_token judges
  // what was opened once more.
  if (judge_token_file(st, ::geteuid()) != TokenFileVerdict::Take) return std::nullopt;
  const updates::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_token(fd.get());
}

}  // namespace

bool is_valid_activation_token(std::string_view token) {
  return !token.empty() && token.size() <= MAX_ACTIVATION_TOKEN_BYTES &&
         std::ranges::all_of(token, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::optional<std::string> launch_activation_token(const GetEnv& getenv) {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = getenv(name);
    if (value && *value) {
      if (is_valid_activation_token(value)) return std::string(value);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> activation_token_path(std::string_view identifier,
                                                 const GetEnv& getenv) {
  const auto runtime = usable_runtime_folder(getenv("XDG_RUNTIME_DIR"));
  if (!runtime) return std::nullopt;
  if (identifier.empty() || identifier.find('/') != std::string_view::npos ||
      identifier.starts_with('.')) {
    return std::nullopt;
  }
  std::string path(*runtime);
  if (!path.ends_with('/')) path += '/';
  path += identifier;
  path += TOKEN_FILE_SUFFIX;
  return path;
}

TokenFileVerdict judge_token_file(const struct stat& st, uid_t user) {
  if (!S_ISREG(st.st_mode)) return TokenFileVerdict::NotRegular;
  if (st.st_uid != user) return TokenFileVerdict::OtherUser;
  if (st.st_size < 0 || std::size_t(st.st_size) > MAX_ACTIVATION_TOKEN_BYTES) {
    return TokenFileVerdict::TooLarge;
  }
  return TokenFileVerdict::Take;
}

bool write_activation_token(const std::string& path, std::string_view token) {
  if (!is_valid_activation_token(token)) return false;
  // Written whole beside the path, then renamed over it: the instance never reads half a token,
  // and a symlink planted at the path is replaced, not followed.
  const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temporary.c_str());
  const updates::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  if (!write_all(fd.get(), token) || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> take_activation_token(const std::string& path) {
  auto token = read_token_file(path);
  // Taken or not, a token file of ours never serves a second hand-off.
  remove_if_ours(path);
  return token;
}

const char* process_env(const char* name) {
  return std::getenv(name);
}

std::string take_own_launch_token() {
  const char* value = std::getenv("XDG_ACTIVATION_TOKEN");
  std::string token = value && is_valid_activation_token(value) ? value : "";
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  return token;
}

std::string take_handed_activation_token(std::string_view identifier,
                                         const std::optional<std::string>& carried) {
  auto path = activation_token_path(identifier, process_env);
  if (!carried) return path ? take_activation_token(*path).value_or("") : std::string();
  // The copy this launch left for an instance of an older build goes; a copy of another launch's
  // token stays for that launch's own hand-off.
  if (path && !carried->empty() && read_token_file(*path) == *carried) ::unlink(path->c_str());
  return *carried;
}

OfferedActivationToken::OfferedActivationToken(std::string_view identifier, const GetEnv& getenv) {
  auto token = launch_activation_token(getenv);
  if (!token) return;
  auto path = activation_token_path(identifier, getenv);
  if (path && write_activation_token(*path, *token)) path_ = std::move(path);
}

void OfferedActivationToken::withdraw() {
  if (path_) ::unlink(path_->c_str());
  path_.reset();
}

}  // namespace tidewell::shell
