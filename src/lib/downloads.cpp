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

// The longest prefix of valid UTF-8 `text` within `bytes` bytes that ends between characters.
std::string_view cut_between_characters(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

}  // namespace

std::string fitting_name(std::string_view name) {
  // Measured as numbered_name will write it: an invalid byte grows into a three-byte U+FFFD.
  const std::string text = url::detail::replace_invalid_utf8(name);
  if (text.size() <= MAX_DOWNLOAD_NAME_BYTES) return std::string(name);
  const std::string_view whole = text;
  for (auto dot = whole.find('.'); dot != std::string_view::npos; dot = whole.find('.', dot + 1)) {
    const std::string_view extension = whole.substr(dot);
    if (extension.size() > MAX_DOWNLOAD_NAME_BYTES) continue;
    const std::string_view stem =
        cut_between_characters(whole.substr(0, dot), MAX_DOWNLOAD_NAME_BYTES - extension.size());
    // A stem cut away entirely would leave a hidden file named after its extension.
    if (!stem.empty()) return std::string(stem) + std::string(extension);
  }
  return std::string(cut_between_characters(whole, MAX_DOWNLOAD_NAME_BYTES));
}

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
  name = fitting_name(name);
  fs::path destination = folder / name;
  for (unsigned long long n = 1; taken(destination); ++n)
    destination = folder / numbered_name(name, n);
  return destination;
}

}  // namespace tidewell
