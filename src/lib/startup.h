// The program's spine: configuration, shell registration, setup step, window and run events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/config.h"
#include "shell/self_updater.h"

namespace tidewell {

struct StartOptions {
  // Called on the main thread right after the setup step succeeded. Lets tests drive the running
  // application; the shipped entry point leaves it empty.
  std::function<void(const shell::AppHandle&)> on_started;
  // The process's command-line arguments, the program path first: a second launch hands them to
  // the running instance, and the deep links among them are handled.
  std::vector<std::string> arguments;
  // What the self-updater cannot take from the configuration record; tests hand in their CA.
  shell::SelfUpdaterOptions self_updater;
};

// Runs the application until it quits and returns the exit status. `build_config` makes the
// configuration record (on a worker thread with a large stack); `backend` is the platform.
int run_application(const std::function<shell::Config()>& build_config,
                    std::unique_ptr<shell::Backend> backend, StartOptions options = {});

// The setup step, run once on the main thread when the event loop is ready. `activation_token`
// is the launch's own, for the window's first showing (empty for none).
std::expected<void, std::string> setup(const shell::AppHandle& app, bool updates_on,
                                       const std::string& activation_token = {});

}  // namespace tidewell
