#include "lib/downloads.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "url/utf8.h"

namespace tidewell {
namespace {

namespace fs = std::filesystem;

// "Exists" when the file system has anything at all there, a dangling link included.
bool taken(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The non-empty components of a path ("/a/b/" and "/a//b" both give "/", "a", "b").
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& c : path)
    if (!c.empty()) out.push_back(c);
  return out;
}

// Inside by whole components, at least one below the folder, and with no "." or ".." that could
// lead back out of it or name the folder itself.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
  if (!path.is_absolute()) return false;
  const auto parts = components(path);
  if (std::ranges::any_of(parts, [](const fs::path& c) { return c == "." || c == ".."; })) {
    return false;
  }
  const auto base = components(folder.lexically_normal());
  return parts.size() > base.size() && std::equal(base.begin(), base.end(), parts.begin());
}

}  // namespace

std::string numbered_name(std::string_view name, unsigned long long n) {
  std::string text = url::detail::replace_invalid_utf8(name);
  const auto dot = text.find('.');
  const std::string stem = text.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : text.substr(dot);
  return stem + " (" + std::to_string(n) + ")" + extension;
}

fs::path download_destination(const fs::path& folder, const fs::path& proposed) {
  if (strictly_inside(proposed, folder)) return proposed;
  std::string name = proposed.filename().string();
  if (name.empty() || name == "." || name == "..") name = DEFAULT_DOWNLOAD_NAME;
  fs::path destination = folder / name;
  for (unsigned long long n = 1; taken(destination); ++n)
    destination = folder / numbered_name(name, n);
  return destination;
}

}  // namespace tidewell
