#include "lib/page_recovery.h"

#include "lib/config.h"
#include "navigation/navigation.h"
#include "offline/offline.h"

namespace tidewell {

PageRecovery decide_page_recovery(
    shell::PageProcessEnd reason,
    std::optional<std::chrono::steady_clock::duration> since_automatic_reload,
    const ShownPage& shown) {
  const PageRecovery stopped{RecoveryStep::ShowStoppedPage, offline::stopped_page_url().href()};
  // A page over its memory bound would only grow again; one the user stopped stays stopped.
  if (reason != shell::PageProcessEnd::Crashed) return stopped;
  // Never a loop of reloads.
  if (since_automatic_reload && *since_automatic_reload < AUTOMATIC_RELOAD_GRACE) return stopped;
  if (shown.current && navigation::classify_navigation(*shown.current, shown.navigation_site_url,
                                                       shown.on_payment_page) ==
                           navigation::NavigationDecision::Allow) {
    return {RecoveryStep::ReloadPage, shown.current->href()};
  }
  const url::Url target = shown.last_site_page ? *shown.last_site_page
                                               : navigation::manager_url(shown.navigation_site_url);
  return {RecoveryStep::ReloadPage, target.href()};
}

void on_page_process_ended(const shell::AppHandle& app, Shared& shared,
                           shell::PageProcessEnd reason) {
  auto window = app.get_window(MAIN_WINDOW);
  if (!window) return;
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> since;
  if (auto last = shared.last_automatic_reload.read()) since = now - *last;
  ShownPage shown{std::nullopt, shared.last_url.read(), shared.navigation_site_url,
                  shared.on_payment_page.load()};
  if (auto current = url::parse(window->webview().current_url())) shown.current = *current;
  const PageRecovery recovery = decide_page_recovery(reason, since, shown);
  if (recovery.step == RecoveryStep::ReloadPage) {
    shared.last_automatic_reload.update([&](auto& last) { last = now; });
  }
  // A new process answers again; a hung page's flag must not outlive it.
  shared.page_responsive.store(true);
  window->webview().navigate(recovery.url);
  // The new page process starts at the default zoom; the user's factor goes back on.
  window->webview().set_zoom(shared.zoom.read());
}

}  // namespace tidewell
