/*
 * Describes and creates the main window, and later shows or navigates it. create_main_window
 * gathers the page, the start scripts, the hooks and the page channel into one description and
 * returns an error text if a part is unusable. Showing acts at once, while navigation is queued
 * for the main thread; both do nothing when the window does not exist.
 */
#include "lib/main_window.h"

#include "lib/config.h"
#include "lib/hooks.h"
#include "shell/permissions.h"
#include "updates/semver.h"

namespace tidewell {

// The result includes its own quotes: a"b becomes "a\"b".
std::string quote_js_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c <= 0x7E) {
      out += ch;
    }
    // Anything else (controls, DEL, every byte of a non-ASCII character) is dropped.
  }
  out += '"';
  return out;
}

// The origin is tested where the script runs, so a page of another origin gets no tidewellDesktop.
// Freezing the value and making the property fixed keeps page scripts from altering or replacing
// it.
std::string bridge_script(std::string_view site_origin, std::string_view version) {
  return "if (window.location.origin === " + quote_js_string(site_origin) +
         ") { Object.defineProperty(window, 'tidewellDesktop', { value: Object.freeze({ version: " +
         quote_js_string(version) +
         " }), writable: false, configurable: false, enumerable: false }); }";
}

std::expected<std::shared_ptr<shell::Window>, std::string> create_main_window(
    const shell::AppHandle& app, const std::shared_ptr<Shared>& shared) {
  const shell::Config& config = app.config();
  const shell::WindowEntry* entry = config.window(MAIN_WINDOW);
  if (!entry) return std::unexpected("the configuration has no main window");

  shell::WindowDescription description;
  description.entry = *entry;
  // A relative entry such as "/app" is resolved against the site's URL; an absolute one stands as
  // it is.
  auto initial = url::parse(entry->url, &shared->site_url);
  if (!initial) return std::unexpected("the main window's page is not a URL");
  description.initial_url = initial->href();

  description.init_scripts.push_back(
      {bridge_script(shared->site_url.origin().serialize(), updates::to_string(config.version))});
  description.init_scripts.push_back({std::string(OVERSCROLL_STYLE_SCRIPT)});
  description.hooks = main_window_hooks(app, shared);

  // The page channel: pages of the site origin (the development URL's in development builds) are
  // local, every other page remote.
  if (auto checked = shell::check_permission_set(config.permissions); !checked) {
    return std::unexpected(checked.error());
  }
  description.page_channel.site_origin = shared->site_url.origin();
  return app.create_window(std::move(description));
}

void show_main_window(const shell::AppHandle& app, const std::string& activation_token) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  window->unminimize();
  window->show();
  window->set_focus_with_token(activation_token);
}

void navigate_main_window(const shell::AppHandle& app, std::string url) {
  // The window is looked up when the task runs, not when it is queued, so one closed in between is
  // skipped.
  app.run_on_main_thread([app, url = std::move(url)] {
    if (auto window = app.get_window(MAIN_WINDOW)) window->webview().navigate(url);
  });
}

}  // namespace tidewell
