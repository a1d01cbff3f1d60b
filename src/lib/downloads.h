// Where a download is saved: inside the download folder, under a name that takes no existing
// file's place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace tidewell {

// The name used when the web view proposes none.
inline constexpr std::string_view DEFAULT_DOWNLOAD_NAME = "download";

// The longest file name, in bytes, that the common Linux file systems accept.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// What the web engine appends to a file's name while the download is in progress.
inline constexpr std::string_view IN_PROGRESS_SUFFIX = ".wkdownload";

// The longest name a download is given before numbering: room is left for the widest " (n)" of
// numbered_name and for IN_PROGRESS_SUFFIX, so that every name tried can be written.
inline constexpr std::size_t MAX_DOWNLOAD_NAME_BYTES =
    MAX_FILE_NAME_BYTES - IN_PROGRESS_SUFFIX.size() -
    (std::string_view(" ()").size() + std::numeric_limits<unsigned long long>::digits10 + 1);

// `name` cut to MAX_DOWNLOAD_NAME_BYTES, or `name` itself when it fits. The cut falls between
// characters at the end of the stem, so the extension stays (split at the first "." as
// numbered_name does). When that extension leaves no room for the stem, the extension from a later
// "." is kept instead ("a.<long>.pdf" keeps ".pdf"); failing that, the end of the name is cut. A
// name that is cut comes out as valid UTF-8, with U+FFFD for invalid bytes.
std::string fitting_name(std::string_view name);

// The n-th alternative to `name`: the part before its first "." (the stem), " (n)", then the rest
// ("archive.tar.gz" -> "archive (1).tar.gz", ".profile" -> " (1).profile"). Invalid UTF-8 in the
// name comes out as U+FFFD.
std::string numbered_name(std::string_view name, unsigned long long n);

// The destination for a download that the web view proposes to save at `proposed`. A path already
// inside `folder` stays; anything else is saved in `folder` under its file name, shortened by
// fitting_name, numbered past the names that exist there. A name that is empty, "." or ".."
// becomes DEFAULT_DOWNLOAD_NAME, so the result is always a file inside `folder`, never the folder
// itself or a place above it.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           const std::filesystem::path& proposed);

}  // namespace tidewell
