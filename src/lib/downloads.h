// Where a download is saved: inside the download folder, under a name that takes no existing
// file's place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tidewell {

// The name used when the web view proposes none.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "download";

// The n-th alternative to `name`: the part before its first "." (the stem), " (n)", then the rest
// ("archive.tar.gz" -> "archive (1).tar.gz", ".profile" -> " (1).profile"). Invalid UTF-8 in the
// name comes out as U+FFFD.
std::string numbered_name(std::string_view name, unsigned long long n);

// The destination for a download that the web view proposes to save at `proposed`. A path already
// inside `folder` stays; anything else is saved in `folder` under its file name, numbered past the
// names that exist there. A name that is empty, "." or ".." becomes DEFAULT_DOWNLOAD_NAME, so the
// result is always a file inside `folder`, never the folder itself or a place above it.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::filesystem::path& proposed);

}  // namespace tidewell
