#include "lib/menu.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "lib/config.h"
#include "lib/detached.h"
#include "lib/offline_workers.h"
#include "lib/shared.h"
#include "offline/offline.h"

namespace tidewell {
namespace {

// Any document with a data: URL in the main frame counts as the offline page. A URL that cannot be
// read or parsed counts as a site page.
bool shows_offline_page(shell::Window& window) {
  auto current = url::parse(window.webview().current_url());
  return current && current->scheme() == "data";
}

// Asks the page first. With no live page to ask (its process is gone, or hangs, or does not answer
// within RELOAD_ANSWER_TIMEOUT) the page is reloaded without asking, in a new page process, since
// a hung one would never carry the reload out: Reload never does nothing.
void reload(const shell::AppHandle& app, shell::Window& window) {
  if (shows_offline_page(window)) {
    start_retry(app);
    return;
  }
  auto shared = app.state().try_get<Shared>();
  if (shared && !shared->page_responsive.load()) {
    window.webview().reload_in_new_process();
    return;
  }
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto reload_unasked = [app, answered] {
    if (answered->exchange(true)) return;
    if (auto main = app.get_window(MAIN_WINDOW)) main->webview().reload_in_new_process();
  };
  window.webview().evaluate_script(std::string(RELOAD_SCRIPT),
                                   [answered, reload_unasked](shell::ScriptResult result) {
                                     if (result) {
                                       answered->store(true);
                                     } else {
                                       reload_unasked();
                                     }
                                   });
  run_detached([app, reload_unasked] {
    std::this_thread::sleep_for(RELOAD_ANSWER_TIMEOUT);
    app.run_on_main_thread(reload_unasked);
  });
}

// Probes the site on a worker thread, then reloads the page without asking it, or shows the
// offline page when the site cannot be reached.
void reload_everything(const shell::AppHandle& app, shell::Window& window) {
  if (shows_offline_page(window)) {
    start_retry(app);
    return;
  }
  auto shared = app.state().try_get<Shared>();
  if (!shared) return;
  run_detached([app, site_url = shared->site_url] {
    bool reachable = offline::site_reachable(site_url);
    app.run_on_main_thread([app, reachable] {
      auto window = app.get_window(MAIN_WINDOW);
      if (!window) return;
      if (reachable) {
        window->webview().reload();
      } else {
        window->webview().navigate(offline::offline_page_url().href());
      }
    });
  });
}

// The lock is held while the factor is computed, stored and applied, so that commands in quick
// succession apply in order. The factor is applied even when it did not change.
void zoom(const shell::AppHandle& app, shell::Window& window, ZoomCommand command) {
  auto shared = app.state().try_get<Shared>();
  if (!shared) return;
  shared->zoom.update([&](double& factor) {
    factor = next_zoom(factor, command);
    window.webview().set_zoom(factor);
  });
}

}  // namespace

const std::array<ViewCommand, 5> VIEW_COMMANDS = {{
    {"reload", "Reload", "CmdOrCtrl+R", false, shell::ItemRole::Reload, reload},
    {"reload-all", "Reload Everything", "CmdOrCtrl+Shift+R", false, shell::ItemRole::None,
     reload_everything},
    {"zoom-reset", "Actual Size", "CmdOrCtrl+0", true, shell::ItemRole::None,
     [](const shell::AppHandle& app, shell::Window& w) { zoom(app, w, ZoomCommand::ActualSize); }},
    {"zoom-in", "Zoom In", "CmdOrCtrl+=", false, shell::ItemRole::ZoomIn,
     [](const shell::AppHandle& app, shell::Window& w) { zoom(app, w, ZoomCommand::ZoomIn); }},
    {"zoom-out", "Zoom Out", "CmdOrCtrl+-", false, shell::ItemRole::ZoomOut,
     [](const shell::AppHandle& app, shell::Window& w) { zoom(app, w, ZoomCommand::ZoomOut); }},
}};

double next_zoom(double current, ZoomCommand command) {
  switch (command) {
    case ZoomCommand::ActualSize:
      return DEFAULT_ZOOM;
    case ZoomCommand::ZoomIn: {
      auto up =
          std::ranges::find_if(ZOOM_STEPS, [&](double s) { return s > current + ZOOM_EPSILON; });
      return up == ZOOM_STEPS.end() ? current : *up;
    }
    case ZoomCommand::ZoomOut: {
      auto down = std::ranges::find_if(ZOOM_STEPS.rbegin(), ZOOM_STEPS.rend(),
                                       [&](double s) { return s < current - ZOOM_EPSILON; });
      return down == ZOOM_STEPS.rend() ? current : *down;
    }
  }
  return current;
}

std::expected<shell::Menu, std::string> build_app_menu(const shell::AppHandle& app) {
  using shell::StandardItem;
  using shell::StandardMenuItem;
  const shell::MenuSeparator separator;

  shell::Submenu application{app.config().product_name,
                             {StandardMenuItem{StandardItem::About, ""}, separator,
                              StandardMenuItem{StandardItem::Print, ""}, separator,
                              StandardMenuItem{StandardItem::Quit, ""}}};
  shell::Submenu edit{
      "Edit",
      {StandardMenuItem{StandardItem::Undo, ""}, StandardMenuItem{StandardItem::Redo, ""},
       separator, StandardMenuItem{StandardItem::Cut, ""}, StandardMenuItem{StandardItem::Copy, ""},
       StandardMenuItem{StandardItem::Paste, ""}, StandardMenuItem{StandardItem::SelectAll, ""},
       separator, StandardMenuItem{StandardItem::Find, ""}}};
  shell::Submenu view{"View", {}};
  for (const ViewCommand& command : VIEW_COMMANDS) {
    auto item = shell::own_item(std::string(command.id), std::string(command.title),
                                command.shortcut, command.role);
    if (!item) return std::unexpected(item.error());
    if (command.starts_group) view.items.emplace_back(separator);
    view.items.emplace_back(std::move(*item));
  }
  view.items.emplace_back(separator);
  view.items.emplace_back(StandardMenuItem{StandardItem::ToggleFullScreen, ""});
  shell::Submenu window{"Window",
                        {StandardMenuItem{StandardItem::Minimize, ""},
                         StandardMenuItem{StandardItem::Maximize, "Maximize"}, separator,
                         StandardMenuItem{StandardItem::CloseWindow, ""}}};
  return shell::Menu{{std::move(application), std::move(edit), std::move(view), std::move(window)}};
}

void handle_menu_event(const shell::AppHandle& app, std::string_view id) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  auto command = std::ranges::find(VIEW_COMMANDS, id, &ViewCommand::id);
  if (command != VIEW_COMMANDS.end()) command->run(app, *window);
}

std::expected<void, std::string> install_app_menu(const shell::AppHandle& app) {
  auto menu = build_app_menu(app);
  if (!menu) return std::unexpected(menu.error());
  return app.set_menu(std::move(*menu), [](const shell::AppHandle& app, const std::string& id) {
    handle_menu_event(app, id);
  });
}

}  // namespace tidewell
