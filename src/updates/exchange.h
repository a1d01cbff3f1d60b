// Putting a new application folder in the place of the installed one: one atomic exchange where
// the file system offers it, else moving the old one aside and the new one in.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "updates/error.h"

namespace tidewell::updates {

// The two renames the exchange uses, each returning 0 or an errno value. Tests replace them to
// make a step fail.
struct FolderOps {
  // Swaps the two names in one step (renameat2 with RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  // Moves `from` to `to`, which must not exist (renameat2 with RENAME_NOREPLACE).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

FolderOps system_folder_ops();

// The file system or the kernel cannot exchange two names; moving aside is the way left.
bool exchange_unsupported(int error);
bool is_permission_error(int error);

// "<name> (previous version)", inserted before the name's extension when it has one.
std::string previous_version_name(const std::string& name);

struct ExchangeFailure {
  int error = 0;  // errno of the step that failed
  Error detail;
};

// Puts `fresh` at `target` and returns where the old folder now is (a name beside the target).
// When the old folder was moved aside and the new one then cannot take its place, the old one is
// moved back; when that fails too, it stays as previous_version_name(target) (or, failing that,
// under its aside name) and the error names that place. The target holds the old or the new
// folder at every moment, except between the two moves of that fallback.
std::expected<std::filesystem::path, ExchangeFailure> exchange_folders(
    const std::filesystem::path& target, const std::filesystem::path& fresh, const FolderOps& ops);

}  // namespace tidewell::updates
