// The four hooks of the main web view: navigation, new window, page load and download. Each is a
// thin handler over `Shared` that applies a decision made elsewhere (navigation/, downloads.h).
#pragma once

#include <memory>
#include <string>

#include "lib/shared.h"
#include "shell/app.h"
#include "shell/webview.h"

namespace tidewell {

// Decides a load in the main window (main frame and sub-frames alike). An address that does not
// parse as a URL is allowed.
shell::NavigationAnswer on_navigation(const shell::AppHandle& app, const Shared& shared,
                                      const std::string& address);

// A page asked for a new window. None is ever opened: web, mail and telephone links go to the
// default handler, anything else is dropped.
void on_new_window(const shell::AppHandle& app, const std::string& address);

// Keeps the payment-page flag and the last page of the site origin up to date.
void on_page_load(Shared& shared, const std::string& address, shell::PageLoadEvent event);

// Moves the destination into the download folder and remembers it for the download's end.
void on_download_requested(Shared& shared, shell::DownloadRequested& request);

// Shows a successfully finished download in the file manager, together with the others that
// finish within REVEAL_WINDOW of the first of them.
void on_download_finished(const shell::AppHandle& app, const std::shared_ptr<Shared>& shared,
                          const shell::DownloadFinished& finished);

// The hooks bound to the application and the shared record, for the main window: the four above,
// the page process's end (page_recovery.h) and its responsiveness.
shell::WebViewHooks main_window_hooks(const shell::AppHandle& app,
                                      const std::shared_ptr<Shared>& shared);

}  // namespace tidewell
