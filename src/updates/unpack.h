// Unpacking a release archive (a gzip tar holding one application folder) into a fresh folder.
// Every entry loses its first path component; what no release contains is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updates/error.h"

namespace tidewell::updates {

enum class EntryType { File, Directory, Symlink, Hardlink, Other };

// An archive entry as the tar header names it.
struct ArchiveEntry {
  std::string path;
  EntryType type = EntryType::File;
  std::string link;  // symlink target, or the archive path a hard link refers to
};

// Where an entry goes inside the new folder: a relative path without "." or ".." components
// (empty for the top-level folder itself), and for a hard link the relative path it refers to.
struct Placement {
  std::string path;
  std::string link;
};

// The first component dropped and the entry checked: absolute paths, "..", device, fifo and socket
// entries, symlinks that are absolute or climb out of the folder, and hard links to paths the rules
// refuse are all errors (the reason as text).
std::expected<Placement, std::string> place_entry(const ArchiveEntry& entry);

// Unpacks `archive` into `folder`, which must exist and be empty. On an error, entries already
// written stay in `folder` (the caller removes it); nothing is ever written outside it.
std::expected<void, Error> unpack_archive(std::span<const std::uint8_t> archive,
                                          const std::filesystem::path& folder);

// Nothing in `folder` may lead outside it: every link found there must resolve inside (or lead
// nowhere), and no file may have a name outside it.
std::expected<void, Error> check_tree_stays_inside(const std::filesystem::path& folder);

}  // namespace tidewell::updates
