#include "lib/startup.h"

#include "lib/config.h"
#include "lib/fatal.h"
#include "lib/main_window.h"
#include "lib/menu.h"
#include "lib/offline_workers.h"
#include "lib/shared.h"
#include "shell/link_opener.h"

namespace tidewell {
namespace {

// Closing the main window only hides it; the page stays loaded behind it.
void on_window_event(shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::CloseRequested && window.label() == MAIN_WINDOW) {
    if (event.prevent_close) *event.prevent_close = true;
    window.hide();
  }
}

void on_run_event(const shell::AppHandle& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::Reopen:
      show_main_window(app);
      break;
    case shell::RunEvent::Exit:
    case shell::RunEvent::Ready:
      break;
  }
}

std::expected<url::Url, std::string> site_url_of(const shell::Config& config) {
  const auto frontend = config.effective_frontend();
  const auto* site = std::get_if<shell::SiteUrl>(&frontend);
  if (site) {
    if (auto parsed = url::parse(site->url)) return *parsed;
  }
  return std::unexpected("the configured frontend location must be the site's URL");
}

}  // namespace

std::expected<void, std::string> setup(const shell::AppHandle& app, bool /*updates_on*/) {
  // 1. The site URL.
  auto site_url = site_url_of(app.config());
  if (!site_url) fatal(site_url.error());

  // 2. Shared state.
  auto shared = create_shared(*site_url);
  app.state().manage(shared);

  // 3. The menu, installed before the window so that the window is built with it.
  if (auto menu = install_app_menu(app); !menu) return std::unexpected(menu.error());

  // 4. The main window, hidden until it is placed.
  if (!app.config().window(MAIN_WINDOW)) fatal("the configuration has no main window");
  auto window = create_main_window(app, shared);
  if (!window) return std::unexpected(window.error());

  // 5. First showing. Failures are the window's own business.
  (*window)->show();
  (*window)->set_focus();

  // 6. The startup reachability check, while the first page loads.
  check_site_at_startup(app);
  return {};
}

int run_application(const std::function<shell::Config()>& build_config,
                    std::unique_ptr<shell::Backend> backend, StartOptions options) {
  shell::Config config = materialise_config(build_config);
  const bool updates_on = updates_enabled(config);

  // Taken before the builder owns the backend; registered third, after the single-instance guard
  // and the deep links.
  auto opener = backend->link_opener();
  shell::Builder builder(std::move(backend));
  builder.facility(shell::make_link_opener_facility(std::move(opener)));
  builder.setup([updates_on, on_started = std::move(options.on_started)](
                    const shell::AppHandle& app) -> std::expected<void, std::string> {
    auto result = setup(app, updates_on);
    if (result && on_started) on_started(app);
    return result;
  });
  builder.on_window_event(on_window_event);

  auto app = builder.build(std::move(config));
  if (!app) fatal("Tidewell failed to start: " + app.error());
  return app->run(on_run_event);
}

}  // namespace tidewell
