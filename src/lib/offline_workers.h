// The background checks that put up the offline page and take it down again.
#pragma once

#include "shell/app.h"

namespace tidewell {

// Probes the site on a detached worker thread; when it cannot be reached the main window is sent
// to the offline page. Returns at once.
void check_site_at_startup(const shell::AppHandle& app);

// Probes the site on a detached worker thread, then sends the main window to the last site page
// (or the manager page when none has loaded yet), or to the offline page afresh when the site is
// still unreachable. Returns at once.
void start_retry(const shell::AppHandle& app);

}  // namespace tidewell
