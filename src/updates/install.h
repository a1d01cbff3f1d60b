// Installing a verified release into the application's own folder: unpack beside it, sync, exchange
// the two folders, delete the old one. A folder the user may not change is handled by our helper,
// run with administrator rights.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updates/error.h"
#include "updates/exchange.h"

namespace tidewell::updates {

// The file that marks a folder as the application's own (content: the identifier and a line
// feed). Only a marked folder is ever replaced, and a release must carry the mark too.
inline constexpr std::string_view APP_MARK_FILE = ".tidewell-app";
// The helper that runs an install with administrator rights; it lives in the application folder.
inline constexpr std::string_view UPDATE_HELPER = "tidewell-update-helper";
inline constexpr std::string_view PKEXEC = "/usr/bin/pkexec";

// Where an install stands; reported to InstallOptions::on_step.
enum class InstallStep {
  Unpacked,   // the new folder is complete beside the target; the target is untouched
  Exchanged,  // the target holds the new folder; the old one is beside it
  Deleting,   // part of the old folder is gone
  Done,
};

struct InstallOptions {
  FolderOps ops = system_folder_ops();
  // Runs the helper when the target needs administrator rights (the helper's path and arguments
  // follow). Empty: such a target fails the install.
  std::vector<std::string> privileged_command = {std::string(PKEXEC)};
  std::function<void(InstallStep)> on_step;
};

struct Release {
  std::span<const std::uint8_t> archive;
  std::string version;    // as the update descriptor names it
  std::string signature;  // the manifest's signature text
};

// The folder that holds the running executable.
std::filesystem::path running_executable_folder();

bool carries_app_mark(const std::filesystem::path& folder, std::string_view identifier);

// Verifies the release against `public_key`, then replaces `target` (a folder marked for
// `identifier`) with the archive's folder. On any failure before the exchange the target is
// untouched and the temporary folder is gone.
std::expected<void, Error> install_release(const std::filesystem::path& target,
                                           std::string_view identifier, const Release& release,
                                           std::string_view public_key,
                                           const InstallOptions& options = {});

}  // namespace tidewell::updates
