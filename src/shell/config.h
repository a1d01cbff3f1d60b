// The application configuration record: one read-only tree of values fixed at build time, in the
// shell's own JSON format. The shell builds windows from its window entries; each facility reads
// its own settings object.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/semver.h"

namespace tidewell::shell {

struct WindowEntry {
  std::string label;
  std::string title;
  std::string url;      // relative reference resolved against the site URL
  bool create = true;   // created by the shell on its own at startup
  bool visible = true;  // visible when created
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<int> max_width, max_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool content_protected = false;
  bool file_drop = true;
  bool zoom_hotkeys = false;
  bool link_previews = true;
  bool javascript = true;
  bool private_browsing = false;
  bool devtools = false;
};

// Where the pages come from. Only a site URL is usable by this application; the other forms are
// representable so that a record carrying them is rejected with a clear message.
struct SiteUrl {
  std::string url;
};
struct AssetDirectory {
  std::string path;
};
struct FileList {
  std::vector<std::string> files;
};
using FrontendLocation = std::variant<std::monostate, SiteUrl, AssetDirectory, FileList>;

// An image carried decoded: width x height pixels, RGBA, row by row.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// A page's process is ended above this (2 GiB): the site's pages need a few hundred MiB, so only a
// page that grows without end gets there, and it is stopped before it pushes a machine of 4 GiB or
// more into swap or the kernel's out-of-memory killer.
inline constexpr unsigned PAGE_MEMORY_BOUND_MIB = 2048;

struct Config {
  std::string product_name;
  std::string version_text;
  updates::SemVer version;
  std::string identifier;
  std::vector<std::string> authors;
  std::string description;

  FrontendLocation frontend;
  std::optional<std::string> development_url;
  bool development = false;  // development builds load the development URL instead

  std::vector<WindowEntry> windows;
  std::optional<std::string> content_security_policy;
  nlohmann::json permissions = nlohmann::json::array();  // grants for web content
  nlohmann::json packaging = nlohmann::json::object();
  std::optional<Icon> window_icon;  // default icon of every window
  // Settings objects keyed by facility name.
  nlohmann::json facilities = nlohmann::json::object();
  // The memory a page's process may use before the engine ends it, in MiB. Not part of the record
  // and never read from anywhere: only tests lower it, to reach it quickly.
  unsigned page_memory_bound_mib = PAGE_MEMORY_BOUND_MIB;

  // The frontend location that pages load from in this build: the development URL in
  // development builds, else the configured location.
  FrontendLocation effective_frontend() const;
  const WindowEntry* window(std::string_view label) const;
  // The facility's settings object, or null when absent.
  const nlohmann::json* facility(std::string_view name) const;
};

// Reads a record from its JSON document. Fails with a message naming the first bad value.
std::expected<Config, std::string> parse_config(std::string_view document);

}  // namespace tidewell::shell
