/*
 * Turns the JSON document into a Config, section by section: product, site, windows, security,
 * packaging, facilities. Typed reads write into fields that already hold their defaults, so a
 * sparse record is enough. Failures travel up as std::expected messages; the first one met ends
 * parse_config, and no partly filled record comes back. The Config lookups then work on the
 * finished record and hand out pointers into it.
 */
#include "shell/config.h"

#include <string>

namespace tidewell::shell {
namespace {

using nlohmann::json;

// Typed reads that report the dotted path of a value of the wrong type.
template <class T>
std::expected<void, std::string> read(const json& object, const char* key, T& out,
                                      std::string_view where) {
  auto it = object.find(key);
  // Null counts as absent: both succeed and leave out as the caller set it.
  if (it == object.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean())
      return std::unexpected(std::string(where) + "." + key + " must be a flag");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::unexpected(std::string(where) + "." + key + " must be text");
  } else if constexpr (std::is_same_v<T, int>) {
    // Both ends are allowed: 0 and 100000 pass, while -1, 100001 and 800.0 (a JSON float) fail.
    // The range is tested as long long so that a number too big for int is refused before the
    // conversion below could narrow it.
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 100000) {
      return std::unexpected(std::string(where) + "." + key + " must be a size in pixels");
    }
  }
  out = it->get<T>();
  return {};
}

// Chosen for optional fields as the more specialized template. It reads into a plain T and fills
// out only on success, so a minWidth of 0 gives an optional holding 0, while a missing one leaves
// it empty.
template <class T>
std::expected<void, std::string> read(const json& object, const char* key, std::optional<T>& out,
                                      std::string_view where) {
  if (!object.contains(key) || object.at(key).is_null()) return {};
  T value{};
  auto result = read(object, key, value, where);
  if (result) out = value;
  return result;
}

std::expected<WindowEntry, std::string> parse_window(const json& node, std::size_t index) {
  std::string where = "windows[" + std::to_string(index) + "]";
  if (!node.is_object()) return std::unexpected(where + " must be an object");
  WindowEntry w;
  // All the reads run before a result is looked at. Braced initializers are evaluated in order, so
  // when both title and width are bad, the title is reported.
  std::expected<void, std::string> results[] = {
      read(node, "label", w.label, where),
      read(node, "title", w.title, where),
      read(node, "url", w.url, where),
      read(node, "create", w.create, where),
      read(node, "visible", w.visible, where),
      read(node, "width", w.width, where),
      read(node, "height", w.height, where),
      read(node, "minWidth", w.min_width, where),
      read(node, "minHeight", w.min_height, where),
      read(node, "maxWidth", w.max_width, where),
      read(node, "maxHeight", w.max_height, where),
      read(node, "resizable", w.resizable, where),
      read(node, "maximizable", w.maximizable, where),
      read(node, "minimizable", w.minimizable, where),
      read(node, "closable", w.closable, where),
      read(node, "decorations", w.decorations, where),
      read(node, "fullscreen", w.fullscreen, where),
      read(node, "maximized", w.maximized, where),
      read(node, "alwaysOnTop", w.always_on_top, where),
      read(node, "alwaysOnBottom", w.always_on_bottom, where),
      read(node, "visibleOnAllWorkspaces", w.visible_on_all_workspaces, where),
      read(node, "focus", w.focus, where),
      read(node, "focusable", w.focusable, where),
      read(node, "transparent", w.transparent, where),
      read(node, "contentProtected", w.content_protected, where),
      read(node, "fileDrop", w.file_drop, where),
      read(node, "zoomHotkeys", w.zoom_hotkeys, where),
      read(node, "linkPreviews", w.link_previews, where),
      read(node, "javascript", w.javascript, where),
      read(node, "privateBrowsing", w.private_browsing, where),
      read(node, "devtools", w.devtools, where),
  };
  for (auto& r : results) {
    if (!r) return std::unexpected(r.error());
  }
  // Config::window searches by label. A missing label is still the empty default here and fails
  // the same way.
  if (w.label.empty()) return std::unexpected(where + ".label must not be empty");
  return w;
}

// The forms are tried in the order url, assetDirectory, files, and the first with the right type
// wins. A url that is not text is passed over in favour of the next form. An absent or null
// frontend is no error and gives the variant's monostate.
std::expected<FrontendLocation, std::string> parse_frontend(const json& site) {
  auto it = site.find("frontend");
  if (it == site.end() || it->is_null()) return FrontendLocation{};
  if (it->is_object()) {
    if (it->contains("url") && it->at("url").is_string()) {
      return SiteUrl{it->at("url").get<std::string>()};
    }
    if (it->contains("assetDirectory") && it->at("assetDirectory").is_string()) {
      return AssetDirectory{it->at("assetDirectory").get<std::string>()};
    }
    if (it->contains("files") && it->at("files").is_array()) {
      FileList list;
      for (const auto& f : it->at("files")) {
        if (!f.is_string()) return std::unexpected("site.frontend.files must list paths");
        list.files.push_back(f.get<std::string>());
      }
      return list;
    }
  }
  return std::unexpected("site.frontend must name a url, an assetDirectory or files");
}

}  // namespace

// Both conditions are needed: a development build without a development URL falls back to the
// configured location.
FrontendLocation Config::effective_frontend() const {
  if (development && development_url) return SiteUrl{*development_url};
  return frontend;
}

// With a repeated label the first entry wins. The pointer is good only while the Config lives and
// its windows vector is unchanged.
const WindowEntry* Config::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// A facility set to JSON null is still present, so the caller gets a pointer to a null value, not
// nullptr.
const nlohmann::json* Config::facility(std::string_view name) const {
  if (!facilities.is_object()) return nullptr;
  auto it = facilities.find(name);
  return it == facilities.end() ? nullptr : &*it;
}

std::expected<Config, std::string> parse_config(std::string_view document) {
  // With exceptions off, bad syntax comes back as a discarded value, so that is tested first to
  // give it its own message.
  json root = json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::unexpected("the configuration is not valid JSON");
  if (!root.is_object()) return std::unexpected("the configuration must be a JSON object");

  Config c;
  const json empty = json::object();
  // An absent section reads as an empty object; one set to null is not an object and is refused.
  // The reference may point at empty, which therefore has to outlive it.
  const json& product = root.contains("product") ? root["product"] : empty;
  if (!product.is_object()) return std::unexpected("product must be an object");
  for (auto r : {read(product, "name", c.product_name, "product"),
                 read(product, "version", c.version_text, "product"),
                 read(product, "identifier", c.identifier, "product"),
                 read(product, "description", c.description, "product")}) {
    if (!r) return std::unexpected(r.error());
  }
  if (product.contains("authors")) {
    if (!product["authors"].is_array()) return std::unexpected("product.authors must be a list");
    for (const auto& a : product["authors"]) {
      if (!a.is_string()) return std::unexpected("product.authors must list names");
      c.authors.push_back(a.get<std::string>());
    }
  }
  // An absent version arrives here as empty text.
  auto version = updates::parse_semver(c.version_text);
  if (!version) {
    return std::unexpected("product.version \"" + c.version_text + "\" is not a semantic version");
  }
  c.version = *version;

  const json& site = root.contains("site") ? root["site"] : empty;
  if (!site.is_object()) return std::unexpected("site must be an object");
  auto frontend = parse_frontend(site);
  if (!frontend) return std::unexpected(frontend.error());
  c.frontend = *frontend;
  if (auto r = read(site, "developmentUrl", c.development_url, "site"); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = read(site, "development", c.development, "site"); !r) {
    return std::unexpected(r.error());
  }

  if (root.contains("windows")) {
    if (!root["windows"].is_array()) return std::unexpected("windows must be a list");
    for (std::size_t i = 0; i < root["windows"].size(); ++i) {
      auto w = parse_window(root["windows"][i], i);
      if (!w) return std::unexpected(w.error());
      c.windows.push_back(std::move(*w));
    }
  }

  if (root.contains("security")) {
    const json& security = root["security"];
    if (!security.is_object()) return std::unexpected("security must be an object");
    if (auto r = read(security, "contentSecurityPolicy", c.content_security_policy, "security");
        !r) {
      return std::unexpected(r.error());
    }
    if (security.contains("permissions")) {
      if (!security["permissions"].is_array()) {
        return std::unexpected("security.permissions must be a list");
      }
      // Only the outer list has been checked; the grants are copied as they stand.
      c.permissions = security["permissions"];
    }
  }
  if (root.contains("packaging")) c.packaging = root["packaging"];
  if (root.contains("facilities")) {
    if (!root["facilities"].is_object()) return std::unexpected("facilities must be an object");
    c.facilities = root["facilities"];
  }
  // No key sets window_icon or page_memory_bound_mib, so both leave with their defaults.
  return c;
}

}  // namespace tidewell::shell
