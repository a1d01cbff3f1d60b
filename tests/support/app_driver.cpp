/*
 * Runs the application on the GTK backend inside the test process and steers it from a second
 * thread. A test takes a configuration pointed at its own site and hands run_app a function, which
 * gets the app handle and inspects the main window's page through evaluate and the polling waits.
 * When that function returns, the application is told to exit.
 */
#include "app_driver.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <unistd.h>

#include "embedded_config.h"
#include "lib/startup.h"
#include "shell/gtk/gtk_backend.h"

namespace tidewell::testing {

std::string test_identifier() {
  return "com.tidewell.desktop.test-" + std::to_string(::getpid());
}

shell::Config loopback_config(const std::string& site_url) {
  auto config = shell::parse_config(EMBEDDED_CONFIG);
  if (!config) throw std::runtime_error(config.error());
  config->development = false;
  config->frontend = shell::SiteUrl{site_url};
  // The identifier names the single-instance socket in /tmp: each test process gets its own, so
  // that tests running side by side, and a developer's running application, never meet.
  config->identifier = test_identifier();
  // No update thread: the tests never reach the maker's update server.
  config->facilities["self-updater"]["publicKey"] = "";
  return *config;
}

// Call this before other threads start, because setenv must not run alongside code reading the
// environment.
void use_private_user_dirs() {
  std::string templ = (std::filesystem::temp_directory_path() / "tidewell-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    auto dir = std::filesystem::path(templ) / name;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  }
}

int run_app(const shell::Config& config, std::function<void(const shell::AppHandle&)> drive,
            StartOptions options) {
  // Declared outside the callback so that its destructor joins the thread as run_app returns,
  // while `drive`, captured by reference, still exists.
  std::jthread driver;
  options.on_started = [&](const shell::AppHandle& app) {
    driver = std::jthread([app, &drive] {
      drive(app);
      app.exit(0);
    });
  };
  return run_application([&] { return config; }, shell::gtk::make_backend(), std::move(options));
}

std::string evaluate(const shell::AppHandle& app, const std::string& js) {
  auto window = app.get_window("main");
  if (!window) return "error: no main window";
  // Shared with the callback, so an answer arriving after the timeout below still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  window->webview().evaluate_script(js, [promise](shell::ScriptResult result) {
    promise->set_value(result ? *result : "error: " + result.error());
  });
  if (future.wait_for(WAIT_BOUND) != std::future_status::ready) return "error: no answer";
  return future.get();
}

// The deadline is checked only between calls, so a slow condition can overrun the timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last check, so even a zero timeout tests the condition once.
  return condition();
}

bool wait_for_page(const shell::AppHandle& app, const std::string& prefix,
                   std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        // String results are matched with their opening quote, so "error: ..." never matches and
        // polling goes on.
        return evaluate(app, "document.readyState === 'complete' ? location.href : ''")
            .starts_with("\"" + prefix);
      },
      timeout);
}

}  // namespace tidewell::testing
