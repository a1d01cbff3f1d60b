/*
 * Turns the main web view's events into actions, with main_window_hooks binding the handlers to
 * the application and the shared record. Page loads set the payment-page flag that later
 * navigation decisions read. A download's path is stored under its URL when requested and taken
 * out when it finishes; successful ones gather in a batch that is revealed after a delay, on the
 * main thread.
 */
#include "lib/hooks.h"

#include <system_error>
#include <thread>

#include "lib/detached.h"
#include "lib/downloads.h"
#include "lib/main_window.h"
#include "lib/offline_workers.h"
#include "lib/page_recovery.h"
#include "navigation/navigation.h"
#include "shell/link_opener.h"
#include "shell/user_folders.h"
#include "updates/update_loop.h"

namespace tidewell {
namespace {

using navigation::NavigationDecision;

// Failures of the opener are not the user's business: nothing is shown.
void open_externally(const shell::AppHandle& app, const url::Url& url) {
  if (auto opener = shell::link_opener(app)) (void)opener->open_url(url.href());
}

}  // namespace

shell::NavigationAnswer on_navigation(const shell::AppHandle& app, const Shared& shared,
                                      const std::string& address) {
  auto url = url::parse(address);
  if (!url) return shell::NavigationAnswer::Allow;
  // Set by the latest page load reported, so it describes the page being left, not the address
  // being decided.
  const bool on_payment_page = shared.on_payment_page.load();
  switch (navigation::classify_navigation(*url, shared.navigation_site_url, on_payment_page)) {
    case NavigationDecision::Allow:
      return shell::NavigationAnswer::Allow;
    case NavigationDecision::Retry:
      start_retry(app);
      break;
    case NavigationDecision::RedirectToManager:
      // Queued, so the new load starts after this one has been refused.
      navigate_main_window(app, navigation::manager_url(shared.navigation_site_url).href());
      break;
    case NavigationDecision::OpenExternally:
      open_externally(app, *url);
      break;
    case NavigationDecision::Block:
      break;
  }
  // Every decision except Allow ends here: the load is refused, and whatever replaces it has
  // already been started above.
  return shell::NavigationAnswer::Refuse;
}

void on_new_window(const shell::AppHandle& app, const std::string& address) {
  auto url = url::parse(address);
  if (url && navigation::is_external_scheme(*url)) open_externally(app, *url);
}

void on_page_load(Shared& shared, const std::string& address, shell::PageLoadEvent) {
  auto url = url::parse(address);
  // An address that does not parse clears the flag too, so it does not linger from the page
  // before.
  shared.on_payment_page.exchange(url && navigation::is_payment_page(*url));
  // A page of another origin leaves last_url alone, so it keeps naming the last page of the site
  // while the user is elsewhere.
  if (url && url::same_origin(url->origin(), shared.site_url.origin())) {
    shared.last_url.update([&](std::optional<url::Url>& last) { last = *url; });
  }
}

void on_download_requested(Shared& shared, shell::DownloadRequested& request) {
  // Without a download folder the web view's own proposal stands.
  if (auto folder = shell::download_folder()) {
    // A missing Downloads folder is made, as a browser would, rather than failing the download.
    std::error_code ec;
    // With `ec` a failure does not throw; the destination is chosen all the same.
    std::filesystem::create_directories(*folder, ec);
    request.destination = download_destination(*folder, request.destination).string();
  }
  // Records the final destination, after any change above. A second request for the same URL
  // replaces the path of the first.
  shared.downloads.update([&](auto& downloads) {
    downloads.insert_or_assign(request.url, std::filesystem::path(request.destination));
  });
}

void on_download_finished(const shell::AppHandle& app, const std::shared_ptr<Shared>& shared,
                          const shell::DownloadFinished& finished) {
  // Taken out before success is checked, so that a failed download leaves no entry behind.
  auto remembered = shared->downloads.update([&](auto& downloads) {
    std::optional<std::filesystem::path> path;
    if (auto node = downloads.extract(finished.url)) path = std::move(node.mapped());
    return path;
  });
  if (!finished.success) return;
  // The path reported at the end takes precedence; the remembered one fills in when the report has
  // none.
  std::optional<std::filesystem::path> path =
      finished.path ? std::optional<std::filesystem::path>(*finished.path) : remembered;
  if (!path) return;
  // Only an add that returns true starts a timer; the other files just join the batch already
  // waiting.
  if (!shared->reveals.update([&](RevealBatch& batch) { return batch.add(*path); })) return;
  // The first of a batch waits for the others that finish soon after it.
  run_detached([app, shared] {
    // The wait happens on the detached thread, so the main thread stays free. Capturing the
    // shared_ptr by value keeps the record alive until the reveal has run.
    std::this_thread::sleep_for(REVEAL_WINDOW);
    app.run_on_main_thread([app, shared] {
      // Taken after the wait, so files added meanwhile are included. The lock is released before
      // the opener is called, as an update of Guarded must not block.
      auto files = shared->reveals.update([](RevealBatch& batch) { return batch.take(); });
      if (auto opener = shell::link_opener(app)) (void)opener->reveal_items(files);
    });
  });
}

shell::WebViewHooks main_window_hooks(const shell::AppHandle& app,
                                      const std::shared_ptr<Shared>& shared) {
  shell::WebViewHooks hooks;
  hooks.navigation = [app, shared](const std::string& address) {
    return on_navigation(app, *shared, address);
  };
  hooks.new_window = [app](const std::string& address) { on_new_window(app, address); };
  // Runs for each page load event, but only Finished is passed on to the update loop.
  hooks.page_load = [app, shared](const std::string& address, shell::PageLoadEvent event) {
    on_page_load(*shared, address, event);
    follow_offline_page(app, address);
    if (event == shell::PageLoadEvent::Finished) updates::first_page_load_ended(app);
  };
  hooks.download_requested = [shared](shell::DownloadRequested& request) {
    on_download_requested(*shared, request);
  };
  hooks.download_finished = [app, shared](const shell::DownloadFinished& finished) {
    on_download_finished(app, shared, finished);
  };
  hooks.page_process_ended = [app, shared](shell::PageProcessEnd reason) {
    on_page_process_ended(app, *shared, reason);
  };
  hooks.responsiveness_changed = [shared](bool responsive) {
    shared->page_responsive.store(responsive);
  };
  return hooks;
}

}  // namespace tidewell
