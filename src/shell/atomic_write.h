// Replacing a file so that a reader only ever sees the old content or the new, never a part.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell::shell {

// Writes `content` to a new file beside `path`, flushes it to the disk and renames it over `path`.
// The folder must exist. On failure the old file is left as it was and no temporary file remains;
// the error names the step that failed.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content);

}  // namespace tidewell::shell
