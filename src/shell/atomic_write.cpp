#include "shell/atomic_write.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tidewell::shell {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a late write error (some file systems report it here) is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

std::unexpected<std::string> failure(std::string_view step, const std::filesystem::path& path) {
  return std::unexpected(std::string(step) + " " + path.string() + ": " + std::strerror(errno));
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view content) {
  // The same folder, so that the rename stays on one file system and is atomic.
  std::string temporary_name = path.string() + ".XXXXXX";
  FileDescriptor file(::mkostemp(temporary_name.data(), O_CLOEXEC));
  if (file.get() < 0) return failure("cannot create a temporary file beside", path);
  TemporaryFile temporary(temporary_name);

  if (!write_all(file.get(), content)) return failure("cannot write", temporary.path());
  if (::fsync(file.get()) != 0) return failure("cannot flush", temporary.path());
  if (file.close() != 0) return failure("cannot close", temporary.path());
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return failure("cannot replace", path);
  temporary.keep();

  // The rename itself lives in the folder: flush it too. The new file is in place already, so a
  // failure here is not one of the write.
  std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

}  // namespace tidewell::shell
