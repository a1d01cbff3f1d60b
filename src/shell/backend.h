// What a platform backend supplies to the neutral shell. One implementation per platform lives
// beside this header (gtk/ for GTK 3 + WebKitGTK).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/config.h"
#include "shell/link_opener.h"
#include "shell/menu.h"
#include "shell/window.h"

namespace tidewell::shell {

using WindowEventSink = std::function<void(Window&, const WindowEvent&)>;

class Backend {
 public:
  virtual ~Backend() = default;
  // Connects to the display and applies application-wide settings. Called once, on the thread
  // that will run the loop.
  virtual std::expected<void, std::string> init(const Config& config) = 0;
  // Main thread only. Window events go to the sink, on the main thread.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDescription& description, WindowEventSink sink) = 0;
  // Main thread only. Windows created afterwards carry the menu; its own items call on_item on the
  // main thread.
  virtual std::expected<void, std::string> set_menu(
      const Menu& menu, std::function<void(const std::string& id)> on_item) = 0;
  // Any thread; the task runs later on the main thread.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs the loop on the calling thread; calls on_ready once the loop is running. Returns the
  // status given to quit().
  virtual int run(std::function<void()> on_ready) = 0;
  // Any thread.
  virtual void quit(int status) = 0;
  // The platform's link opener; null on a platform without one.
  virtual std::shared_ptr<LinkOpener> link_opener() { return nullptr; }
};

}  // namespace tidewell::shell
