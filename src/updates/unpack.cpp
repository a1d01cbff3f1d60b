#include "updates/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "updates/unique_fd.h"

namespace tidewell::updates {
namespace {

namespace fs = std::filesystem;

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReaderFree>;
using ArchiveWriter = std::unique_ptr<archive, WriterFree>;

// libarchive refuses ".." and refuses to write through a symlink. It is handed absolute
// destinations inside the new folder (so that unpacking never depends on the working directory),
// which is why its check for absolute names is replaced by place_entry's.
constexpr int EXTRACT_FLAGS = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// The components of a relative path, without empty and "." ones; nothing when one is "..".
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(part);
  }
  return parts;
}

std::string join(std::span<const std::string_view> parts) {
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// A relative symlink target, followed from a folder `depth` levels below the new folder, must
// never climb above it.
bool link_stays_inside(std::string_view target, long depth) {
  if (target.empty() || target.front() == '/') return false;
  while (!target.empty()) {
    const auto slash = target.find('/');
    const auto part = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return false;
  }
  return true;
}

EntryType type_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return EntryType::Hardlink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryType::File;
    case AE_IFDIR:
      return EntryType::Directory;
    case AE_IFLNK:
      return EntryType::Symlink;
    default:
      return EntryType::Other;
  }
}

std::unexpected<Error> refused(std::string reason) {
  return std::unexpected(Error{ErrorKind::RefusedArchive, std::move(reason)});
}

std::string reason_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

// Drops `path` and everything below it.
void forget_under(std::set<std::string, std::less<>>& files, const std::string& path) {
  files.erase(path);
  const std::string below = path + "/";
  for (auto it = files.lower_bound(below); it != files.end() && it->starts_with(below);) {
    it = files.erase(it);
  }
}

// Whether a link found on disk stays inside `root` (an O_PATH descriptor of the new folder), judged
// by resolving it for real and confined to the folder. A link that leads nowhere is harmless.
bool link_resolves_inside(int root, const std::string& link) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, root, link.c_str(), &how, sizeof how)));
  if (fd || errno == ENOENT || errno == ENOTDIR) return true;
  if (errno != ENOSYS) return false;
  // Without openat2: when every link is relative and never goes up, no chain of links can leave.
  std::string target(PATH_MAX, '\0');
  const auto length = ::readlinkat(root, link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
  target.resize(static_cast<std::size_t>(length));
  return !target.starts_with('/') && components(target).has_value();
}

}  // namespace

std::expected<void, Error> check_tree_stays_inside(const fs::path& folder) {
  const UniqueFd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return std::unexpected(Error{ErrorKind::FileSystem, "cannot open " + folder.string()});
  struct Seen {
    nlink_t links = 0;
    nlink_t found = 0;
    std::string path;
  };
  std::map<std::pair<dev_t, ino_t>, Seen> files;
  std::error_code error;
  // The iterator does not follow links to folders, so the walk never leaves the folder.
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto relative = it->path().lexically_relative(folder).string();
    struct stat st {};
    if (::fstatat(root.get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(Error{ErrorKind::FileSystem, "cannot read " + it->path().string()});
    }
    if (S_ISLNK(st.st_mode) && !link_resolves_inside(root.get(), relative)) {
      return refused("link leads outside the application folder: " + relative);
    }
    if (S_ISREG(st.st_mode)) {
      auto& seen = files[{st.st_dev, st.st_ino}];
      seen.links = st.st_nlink;
      ++seen.found;
      seen.path = relative;
    }
  }
  if (error) return std::unexpected(Error{ErrorKind::FileSystem, "cannot read " + folder.string()});
  // A file with more names than the folder holds is shared with something outside it.
  for (const auto& [id, seen] : files) {
    if (seen.links > seen.found) {
      return refused("file linked from outside the application folder: " + seen.path);
    }
  }
  return {};
}

std::expected<Placement, std::string> place_entry(const ArchiveEntry& entry) {
  if (entry.path.starts_with('/')) return std::unexpected("absolute path: " + entry.path);
  const auto parts = components(entry.path);
  if (!parts) return std::unexpected("\"..\" in " + entry.path);
  if (parts->empty()) return std::unexpected("entry without a name: \"" + entry.path + "\"");
  Placement placement{join(std::span(*parts).subspan(1)), {}};
  switch (entry.type) {
    case EntryType::File:
    case EntryType::Directory:
      break;
    case EntryType::Other:
      return std::unexpected("device, fifo or socket: " + entry.path);
    case EntryType::Symlink:
      if (!link_stays_inside(entry.link, static_cast<long>(parts->size()) - 2)) {
        return std::unexpected("link leads outside the application folder: " + entry.path + " -> " +
                               entry.link);
      }
      placement.link = entry.link;
      break;
    case EntryType::Hardlink: {
      const auto target = entry.link.starts_with('/') ? std::nullopt : components(entry.link);
      if (!target || target->size() < 2) {
        return std::unexpected("hard link outside the application folder: " + entry.path + " -> " +
                               entry.link);
      }
      placement.link = join(std::span(*target).subspan(1));
      break;
    }
  }
  if (placement.path.empty() && entry.type != EntryType::Directory) {
    return std::unexpected("the archive's top level is not a folder: " + entry.path);
  }
  return placement;
}

std::expected<void, Error> unpack_archive(std::span<const std::uint8_t> archive_bytes,
                                          const fs::path& folder) {
  ArchiveReader reader(archive_read_new());
  ArchiveWriter writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected(Error{ErrorKind::FileSystem, "out of memory"});
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), EXTRACT_FLAGS);
  if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) !=
      ARCHIVE_OK) {
    return refused(reason_of(reader.get()));
  }

  // The regular files now on disk; hard links may refer to these.
  std::set<std::string, std::less<>> files;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    const char* name = entry ? archive_entry_pathname(entry) : nullptr;
    if (rc < ARCHIVE_WARN || !name) return refused(reason_of(reader.get()));
    const char* link = archive_entry_hardlink(entry);
    if (!link) link = archive_entry_symlink(entry);
    const ArchiveEntry described{name, type_of(entry), link ? link : ""};
    const auto placement = place_entry(described);
    if (!placement) return refused(placement.error());
    if (placement->path.empty()) continue;  // the top-level folder: `folder` itself
    if (described.type == EntryType::Hardlink && !files.contains(placement->link)) {
      return refused("hard link to something that is not an unpacked file: " + described.path);
    }

    const auto destination = (folder / placement->path).string();
    archive_entry_set_pathname(entry, destination.c_str());
    if (described.type == EntryType::Hardlink) {
      archive_entry_set_hardlink(entry, (folder / placement->link).c_str());
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return refused(reason_of(writer.get()));
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int data_rc;
    while ((data_rc = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
           ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(Error{ErrorKind::FileSystem, reason_of(writer.get())});
      }
    }
    if (data_rc != ARCHIVE_EOF) return refused(reason_of(reader.get()));
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return std::unexpected(Error{ErrorKind::FileSystem, reason_of(writer.get())});
    }
    // A later entry of the same name replaces what was there, and with it whatever lay below.
    forget_under(files, placement->path);
    if (described.type == EntryType::File || described.type == EntryType::Hardlink) {
      files.insert(placement->path);
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return std::unexpected(Error{ErrorKind::FileSystem, reason_of(writer.get())});
  }
  // What the entries said is not what is on disk once names are replaced: judge the tree itself.
  return check_tree_stays_inside(folder);
}

}  // namespace tidewell::updates
