// Runs the real application, on a real window, against a loopback site, and drives it from a
// second thread the way a user and a page would.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "lib/startup.h"
#include "shell/app.h"
#include "shell/config.h"
#include "wait_bound.h"

namespace tidewell::testing {

using namespace std::chrono_literals;

// An application identifier of this test process alone.
std::string test_identifier();

// This build's own configuration record with the site moved to `site_url` and the identifier
// replaced by test_identifier(), and self-update off.
shell::Config loopback_config(const std::string& site_url);

// Points the per-user data, cache and configuration folders at a fresh temporary folder.
void use_private_user_dirs();

// Runs the application on the calling (main) thread. Once it has started, `drive` runs on a
// second thread; when `drive` returns the application is asked to quit. Returns the exit status.
int run_app(const shell::Config& config, std::function<void(const shell::AppHandle&)> drive,
            StartOptions options = {});

// Evaluates `js` in the main window and returns the JSON of its value ("undefined" for undefined),
// or "error: ..." when it throws or the window does not answer.
std::string evaluate(const shell::AppHandle& app, const std::string& js);

bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = WAIT_BOUND);

// Waits until the main window shows a fully loaded document whose URL starts with `prefix`.
bool wait_for_page(const shell::AppHandle& app, const std::string& prefix,
                   std::chrono::milliseconds timeout = WAIT_BOUND);

}  // namespace tidewell::testing
