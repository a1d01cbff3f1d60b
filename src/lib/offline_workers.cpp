#include "lib/offline_workers.h"

#include "lib/detached.h"
#include "lib/main_window.h"
#include "lib/shared.h"
#include "navigation/navigation.h"
#include "offline/offline.h"

namespace tidewell {

void check_site_at_startup(const shell::AppHandle& app) {
  auto shared = app.state().try_get<Shared>();
  if (!shared) return;
  run_detached([app, shared] {
    if (!offline::site_reachable(shared->site_url)) {
      navigate_main_window(app, offline::offline_page_url().href());
    }
  });
}

void start_retry(const shell::AppHandle& app) {
  auto shared = app.state().try_get<Shared>();
  if (!shared) return;
  run_detached([app, shared] {
    std::string target;
    if (offline::site_reachable(shared->site_url)) {
      auto last = shared->last_url.read();
      target = last ? last->href() : navigation::manager_url(shared->navigation_site_url).href();
    } else {
      target = offline::offline_page_url().href();
    }
    navigate_main_window(app, std::move(target));
  });
}

}  // namespace tidewell
