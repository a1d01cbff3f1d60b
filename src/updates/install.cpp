#include "updates/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "updates/minisign.h"
#include "updates/unique_fd.h"
#include "updates/unpack.h"

extern char** environ;

namespace tidewell::updates {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> file_error(std::string what, int error = errno) {
  return std::unexpected(
      Error{is_permission_error(error) ? ErrorKind::PermissionDenied : ErrorKind::FileSystem,
            what + ": " + std::strerror(error)});
}

// A folder of ours beside the target, removed when the install ends unless kept.
class TempFolder {
 public:
  TempFolder() = default;
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  void reset(fs::path path) { path_ = std::move(path); }

 private:
  fs::path path_;
};

// Unpacked files reach the disk before the exchange makes them the application, so that a crash
// never leaves a folder of empty files at the target. One syncfs flushes the whole file system,
// which costs far less than one fsync per file.
bool sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::syncfs(fd.get()) == 0;
}

void sync_directory_entry(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

void remove_old_folder(const fs::path& old, const std::function<void()>& started) {
  std::error_code ignored;
  std::vector<fs::path> entries;
  for (auto it = fs::directory_iterator(old, ignored); !ignored && it != fs::directory_iterator();
       it.increment(ignored)) {
    entries.push_back(it->path());
  }
  for (const auto& entry : entries) {
    fs::remove_all(entry, ignored);
    if (&entry == &entries.front()) started();
  }
  if (entries.empty()) started();
  fs::remove_all(old, ignored);
}

// Empties and removes the folder `name` in `parent`, descriptor by descriptor: no link is ever
// followed, at any depth.
void remove_tree_at(int parent, const char* name) {
  const UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    ::unlinkat(parent, name, 0);  // not a folder (or gone): only the name itself goes
    return;
  }
  const int listing_fd = ::dup(fd.get());
  if (listing_fd < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    remove_tree_at(fd.get(), entry->d_name);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// "." + the target's name + ".update-" + what mkdtemp fills in.
std::string working_folder_prefix(const fs::path& target) {
  return "." + target.filename().string() + ".update-";
}

bool is_working_folder_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// An install killed on the way (at quit, say) leaves its working folder beside the target: a
// partial new tree or a whole old one. Ours (this target's naming, this user's) are removed;
// `parent` is the target's folder, locked by the caller so that no install of ours is under way.
void remove_leftover_working_folders(int parent, const fs::path& target) {
  const int listing_fd = ::dup(parent);
  if (listing_fd < 0) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
  if (!listing) {
    ::close(listing_fd);
    return;
  }
  ::rewinddir(listing.get());
  const auto prefix = working_folder_prefix(target);
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_working_folder_name(entry->d_name, prefix)) continue;
    struct stat st {};
    if (::fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  for (const auto& name : leftovers) remove_tree_at(parent, name.c_str());
}

// Held for the whole install: another install of ours beside the same target (the helper run for
// a second user, say) is under way exactly when the lock is taken, and its working folder is not
// a leftover. Someone else holding the lock only costs the clean-up.
UniqueFd lock_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
  return fd;
}

// The same install, run by our helper through the privileged command. The archive goes through a
// socket on the helper's standard input; the helper verifies it again against its own key.
std::expected<void, Error> install_with_privileges(const fs::path& target, const Release& release,
                                                   const InstallOptions& options) {
  if (options.privileged_command.empty()) {
    return std::unexpected(
        Error{ErrorKind::PermissionDenied, "no permission to replace " + target.string()});
  }
  std::vector<std::string> args = options.privileged_command;
  args.insert(args.end(), {(target / UPDATE_HELPER).string(), target.string(), release.version,
                           release.signature});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return file_error("cannot start the helper");
  }
  const UniqueFd ours(sockets[0]), theirs(sockets[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return file_error("cannot run " + args[0], spawned);

  const auto* data = release.archive.data();
  std::size_t left = release.archive.size();
  while (left > 0) {
    const auto sent = ::send(ours.get(), data, left, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // the helper stopped reading; its status says why
    data += sent;
    left -= static_cast<std::size_t>(sent);
  }
  ::shutdown(ours.get(), SHUT_WR);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && left == 0) return {};
  return std::unexpected(
      Error{ErrorKind::PermissionDenied,
            "the install with administrator rights was refused or failed (status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"});
}

}  // namespace

fs::path running_executable_folder() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path();
}

bool carries_app_mark(const fs::path& folder, std::string_view identifier) {
  const auto mark = folder / APP_MARK_FILE;
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(mark, error))) return false;
  std::ifstream in(mark, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return text == std::string(identifier) + "\n";
}

std::expected<void, Error> install_release(const fs::path& target, std::string_view identifier,
                                           const Release& release, std::string_view public_key,
                                           const InstallOptions& options) {
  const auto step = [&](InstallStep s) {
    if (options.on_step) options.on_step(s);
  };
  if (auto verified =
          verify_archive(release.archive, release.signature, public_key, release.version);
      !verified) {
    return std::unexpected(verified.error());
  }
  if (!carries_app_mark(target, identifier)) {
    return std::unexpected(
        Error{ErrorKind::NotAppFolder, target.string() + " is not the application's own folder"});
  }
  struct stat target_stat {};
  if (::stat(target.c_str(), &target_stat) != 0)
    return file_error("cannot read " + target.string());

  // The new folder is made beside the target, so that the exchange is a rename on one file system.
  UniqueFd parent_lock = lock_folder(target.parent_path());
  if (parent_lock) remove_leftover_working_folders(parent_lock.get(), target);
  std::string pattern =
      (target.parent_path() / (working_folder_prefix(target) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    if (is_permission_error(errno)) {
      parent_lock = UniqueFd();  // the helper takes it
      return install_with_privileges(target, release, options);
    }
    return file_error("cannot make a folder beside " + target.string());
  }
  TempFolder temp{fs::path(pattern)};
  const auto& fresh = temp.path();
  struct stat fresh_stat {};
  if (::stat(fresh.c_str(), &fresh_stat) != 0) return file_error("cannot read " + fresh.string());
  if (fresh_stat.st_dev != target_stat.st_dev) {
    return std::unexpected(Error{
        ErrorKind::FileSystem,
        "the folder beside " + target.string() + " is on another file system (a mount point?)"});
  }
  if (::chmod(fresh.c_str(), target_stat.st_mode & 07777) != 0) {
    return file_error("cannot set the permissions of " + fresh.string());
  }

  if (auto unpacked = unpack_archive(release.archive, fresh); !unpacked) {
    return std::unexpected(unpacked.error());
  }
  if (!carries_app_mark(fresh, identifier)) {
    return std::unexpected(
        Error{ErrorKind::RefusedArchive, "the release does not carry the application's mark"});
  }
  step(InstallStep::Unpacked);
  if (!sync_folder(fresh)) return file_error("cannot sync " + fresh.string());

  auto old = exchange_folders(target, fresh, options.ops);
  if (!old) {
    if (is_permission_error(old.error().error)) {
      parent_lock = UniqueFd();  // the helper takes it
      return install_with_privileges(target, release, options);
    }
    return std::unexpected(old.error().detail);
  }
  temp.reset(*old);
  sync_directory_entry(target.parent_path());
  step(InstallStep::Exchanged);

  remove_old_folder(*old, [&] { step(InstallStep::Deleting); });
  ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);  // a failure here changes nothing
  step(InstallStep::Done);
  return {};
}

}  // namespace tidewell::updates
