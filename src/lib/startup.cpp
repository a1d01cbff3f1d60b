#include "lib/startup.h"

#include <cstdio>

#include "lib/config.h"
#include "lib/deep_links.h"
#include "lib/fatal.h"
#include "lib/main_window.h"
#include "lib/menu.h"
#include "lib/offline_workers.h"
#include "lib/shared.h"
#include "shell/activation_token.h"
#include "shell/command_line.h"
#include "shell/deep_links.h"
#include "shell/link_opener.h"
#include "shell/self_updater.h"
#include "shell/single_instance.h"
#include "shell/window_state.h"
#include "updates/update_loop.h"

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
      updates::install_pending(app);
      break;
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

std::expected<void, std::string> setup(const shell::AppHandle& app, bool updates_on,
                                       const std::string& activation_token) {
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

  // 5. Back where the user left it, then the first showing. Failures are the window's own
  // business: it then opens as created.
  (void)shell::restore_window_state(app, **window);
  (*window)->show();
  (*window)->set_focus_with_token(activation_token);

  // 6. The startup reachability check, while the first page loads.
  check_site_at_startup(app);

  // 7. Deep links: those of the launch, then every later one.
  start_deep_links(app, *site_url);

  // 8. Self-update.
  if (updates_on) {
    if (auto started = updates::start_update_loop(app); !started) fatal(started.error());
  }
  return {};
}

int run_application(const std::function<shell::Config()>& build_config,
                    std::unique_ptr<shell::Backend> backend, StartOptions options) {
  shell::Config config = materialise_config(build_config);
  if (auto answer =
          shell::command_line_answer(options.arguments, config.product_name, config.version_text)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  const bool updates_on = updates_enabled(config);

  // 1. Single-instance guard, before the display is opened: a second launch ends here, handing
  // its activation token on with its message (and in the file an older instance reads).
  shell::OfferedActivationToken offered_token(config.identifier, shell::process_env);
  auto guard = shell::start_single_instance(
      config.identifier, options.arguments,
      shell::launch_activation_token(shell::process_env).value_or(""),
      [](const shell::AppHandle& app, const shell::Handoff& handoff) {
        show_main_window(app, shell::take_handed_activation_token(app.config().identifier,
                                                                  handoff.activation_token));
      });
  if (guard.exit_status) {
    if (*guard.exit_status == 0) offered_token.keep();
    return *guard.exit_status;
  }
  offered_token.withdraw();
  std::string own_token = shell::take_own_launch_token();

  // Taken before the builder owns the backend.
  auto opener = backend->link_opener();
  shell::Builder builder(std::move(backend));
  // 2. Deep links, which take later launches' URLs from the guard's hand-offs.
  auto deep_links = std::make_unique<shell::DeepLinkFacility>(deep_link_schemes(config),
                                                              options.arguments, *guard.guard);
  builder.facility(std::move(guard.guard));
  builder.facility(std::move(deep_links));
  // 3. The link opener.
  builder.facility(shell::make_link_opener_facility(std::move(opener)));
  // 4. Window state; the setup step restores the main window itself, before showing it.
  builder.facility(std::make_unique<shell::WindowStateFacility>(
      shell::window_state_path(config.identifier),
      std::vector<std::string>{std::string(MAIN_WINDOW)}));
  // 5. The self-updater, only when self-update is on.
  if (updates_on) {
    builder.facility(shell::make_self_updater_facility(std::move(options.self_updater)));
  }
  builder.setup([updates_on, own_token, on_started = std::move(options.on_started)](
                    const shell::AppHandle& app) -> std::expected<void, std::string> {
    auto result = setup(app, updates_on, own_token);
    if (result && on_started) on_started(app);
    return result;
  });
  builder.on_window_event(on_window_event);

  auto app = builder.build(std::move(config));
  if (!app) {
    builder = shell::Builder(nullptr);  // the guard gives up its socket with the facilities
    fatal("Tidewell failed to start: " + app.error());
  }
  return app->run(on_run_event);
}

}  // namespace tidewell
