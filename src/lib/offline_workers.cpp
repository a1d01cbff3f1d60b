/*
 * Probes the site on detached workers and moves the main window between the offline page and the
 * site according to the answer. The startup check and the retry probe once; a data: load starts a
 * loop that waits, probes and repeats until the site answers or another page loads. The main
 * thread and that loop meet in OfflineWatch, whose mutex guards its flags and whose number tells
 * an outdated prober that its watch is over.
 */
#include "lib/offline_workers.h"

#include "lib/detached.h"
#include "lib/main_window.h"
#include "lib/shared.h"
#include "navigation/navigation.h"
#include "offline/offline.h"
#include "shell/network_changes.h"

namespace tidewell {
namespace {

// Where a retry goes once the site answers: the last site page, else the manager page.
std::string site_return_target(const Shared& shared) {
  auto last = shared.last_url.read();
  return last ? last->href() : navigation::manager_url(shared.navigation_site_url).href();
}

// The application's watch, made with its subscription to network changes when the offline page
// first shows: a session that never sees it never starts the network monitor.
std::shared_ptr<OfflineWatch> offline_watch(const shell::AppHandle& app) {
  if (auto watch = app.state().try_get<OfflineWatch>()) return watch;
  auto watch = std::make_shared<OfflineWatch>();
  app.state().manage(watch);
  shell::on_network_change([watch] { watch->nudge(); });
  return watch;
}

void probe_until_reachable(const shell::AppHandle& app, std::shared_ptr<Shared> shared,
                           std::shared_ptr<OfflineWatch> watch, std::uint64_t number) {
  run_detached([app, shared, watch, number] {
    for (unsigned done = 0;; ++done) {
      // The wait comes before the probe, so the first probe follows offline_probe_delay(0); a
      // stopped watch ends the loop without navigating.
      if (!watch->wait(number, offline::offline_probe_delay(done))) return;
      if (offline::site_reachable(shared->site_url)) break;
    }
    // The window may have left the offline page while the probe ran; navigating then would pull
    // the user off the new page.
    if (watch->is_on(number)) navigate_main_window(app, site_return_target(*shared));
    watch->finish(number);
  });
}

}  // namespace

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
    navigate_main_window(app, offline::site_reachable(shared->site_url)
                                  ? site_return_target(*shared)
                                  : offline::offline_page_url().href());
  });
}

void follow_offline_page(const shell::AppHandle& app, const std::string& address) {
  // Any data: document counts as the offline page, as for the menu's Reload.
  if (!address.starts_with("data:")) {
    if (auto watch = app.state().try_get<OfflineWatch>()) watch->stop();
    return;
  }
  auto shared = app.state().try_get<Shared>();
  if (!shared) return;
  auto watch = offline_watch(app);
  if (auto number = watch->start()) probe_until_reachable(app, shared, watch, *number);
}

std::optional<std::uint64_t> OfflineWatch::start() {
  std::lock_guard lock(mutex_);
  if (on_) return std::nullopt;
  on_ = true;
  // A nudge left over from before this watch must not cut its first wait short.
  nudged_ = false;
  return ++current_;
}

void OfflineWatch::stop() {
  std::lock_guard lock(mutex_);
  if (!on_) return;
  on_ = false;
  wake_.notify_all();
}

void OfflineWatch::finish(std::uint64_t watch) {
  std::lock_guard lock(mutex_);
  // If watch 1 was stopped and watch 2 is on, finish(1) must leave on_ set.
  if (current_ == watch) on_ = false;
}

void OfflineWatch::nudge() {
  std::lock_guard lock(mutex_);
  nudged_ = true;
  wake_.notify_all();
}

bool OfflineWatch::wait(std::uint64_t watch, std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  auto ended = [&] { return !on_ || current_ != watch; };
  wake_.wait_for(lock, delay, [&] { return ended() || nudged_; });
  // Used up here, so a nudge shortens one wait only; one that arrives during a probe ends the next
  // wait at once.
  nudged_ = false;
  return !ended();
}

bool OfflineWatch::is_on(std::uint64_t watch) {
  std::lock_guard lock(mutex_);
  return on_ && current_ == watch;
}

}  // namespace tidewell
