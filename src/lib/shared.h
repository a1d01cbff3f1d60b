// The application-wide record shared by the main window's hooks, the menu and background work.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/guarded.h"
#include "lib/reveal_batch.h"
#include "url/url.h"

namespace tidewell {

struct Shared {
  // Two copies of the site URL, never changed: the page-load hook and the reachability checks read
  // the first, the navigation hook and the retry the second.
  const url::Url site_url;
  const url::Url navigation_site_url;
  Guarded<std::optional<url::Url>> last_url;  // the last page of the site origin that loaded
  Guarded<double> zoom{1.0};
  Guarded<std::map<std::string, std::filesystem::path>> downloads;  // download URL -> destination
  Guarded<RevealBatch> reveals;  // finished downloads waiting to be shown together
  std::atomic<bool> on_payment_page{false};
  // The page's process answers the engine (false while it hangs).
  std::atomic<bool> page_responsive{true};
  // When the window last reloaded a page by itself after its process ended.
  Guarded<std::optional<std::chrono::steady_clock::time_point>> last_automatic_reload;
};

std::shared_ptr<Shared> create_shared(const url::Url& site_url);

}  // namespace tidewell
