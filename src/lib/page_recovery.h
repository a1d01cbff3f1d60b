// What the window does when its page's process ends: load the page again once by itself, or show
// the stopped page when that did not help or cannot help.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/shared.h"
#include "shell/app.h"
#include "shell/webview.h"
#include "url/url.h"

namespace tidewell {

// A page process that ends again this soon after the window reloaded by itself is not reloaded a
// second time: the page probably ends it.
inline constexpr std::chrono::seconds AUTOMATIC_RELOAD_GRACE{60};

enum class RecoveryStep {
  ReloadPage,       // load `url` again, through the navigation hook like any load
  ShowStoppedPage,  // load the stopped page (`url`)
};

struct PageRecovery {
  RecoveryStep step;
  std::string url;
};

// What the window showed when its page's process ended.
struct ShownPage {
  std::optional<url::Url> current;         // the view's URL, when it has one that parses
  std::optional<url::Url> last_site_page;  // Shared::last_url
  url::Url navigation_site_url;
  bool on_payment_page = false;
};

// `since_automatic_reload`: the time since the window last reloaded by itself, none when it never
// did. A page that stays in the window loads again; any other (a page the navigation policy would
// not load here) gives way to the site's last page, or the manager page.
PageRecovery decide_page_recovery(
    shell::PageProcessEnd reason,
    std::optional<std::chrono::steady_clock::duration> since_automatic_reload,
    const ShownPage& shown);

// The main window's hook: decides, records an automatic reload and loads the page chosen.
void on_page_process_ended(const shell::AppHandle& app, Shared& shared,
                           shell::PageProcessEnd reason);

}  // namespace tidewell
