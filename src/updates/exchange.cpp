/*
 * Puts a fresh folder in the place of an existing one and reports where the old one ended up. One
 * atomic exchange is tried first; where that is not supported, two renames do the job, and the
 * first is undone if the second fails. The operations come in through FolderOps and return 0 or an
 * errno value, which decides between success, fallback and failure.
 */
#include "updates/exchange.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace tidewell::updates {
namespace {

namespace fs = std::filesystem;

int rename_with(const fs::path& from, const fs::path& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

ExchangeFailure failure(int error, std::string what) {
  return {error,
          Error{is_permission_error(error) ? ErrorKind::PermissionDenied : ErrorKind::FileSystem,
                what + ": " + std::strerror(error)}};
}

}  // namespace

FolderOps system_folder_ops() {
  // RENAME_NOREPLACE fails with EEXIST when the destination exists, so a plain rename here never
  // overwrites anything.
  return {[](const fs::path& a, const fs::path& b) { return rename_with(a, b, RENAME_EXCHANGE); },
          [](const fs::path& a, const fs::path& b) { return rename_with(a, b, RENAME_NOREPLACE); }};
}

bool exchange_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool is_permission_error(int error) {
  return error == EACCES || error == EPERM;
}

std::string previous_version_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot starts no extension: "Tool.app" gives "Tool (previous version).app", but ".tool"
  // gives ".tool (previous version)".
  const auto split = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, split) + " (previous version)" + name.substr(split);
}

std::expected<fs::path, ExchangeFailure> exchange_folders(const fs::path& target,
                                                          const fs::path& fresh,
                                                          const FolderOps& ops) {
  const int exchanged = ops.exchange(fresh, target);
  if (exchanged == 0) return fresh;  // the old folder now has the fresh folder's name
  if (!exchange_unsupported(exchanged)) {
    return std::unexpected(failure(exchanged, "cannot exchange " + target.string()));
  }

  const fs::path aside = fresh.string() + ".old";
  // Once this succeeds, nothing stands at the target until the next rename does.
  if (const int moved = ops.rename(target, aside); moved != 0) {
    return std::unexpected(failure(moved, "cannot move " + target.string() + " aside"));
  }
  const int placed = ops.rename(fresh, target);
  if (placed == 0) return aside;
  // Built before the rollback, so the caller gets the errno of the failed placement however the
  // rollback ends.
  auto result = failure(placed, "cannot move the new version to " + target.string());
  if (ops.rename(aside, target) == 0) return std::unexpected(result);
  fs::path stranded = target.parent_path() / previous_version_name(target.filename().string());
  if (ops.rename(aside, stranded) != 0) stranded = aside;
  result.detail.message += "; the previous version is left at " + stranded.string();
  return std::unexpected(result);
}

}  // namespace tidewell::updates
