#include "window_manager.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace tidewell::testing {

void WindowManagerDisplay::SetUp() {
  // The same logical desktop at every scale: at GDK_SCALE=2 the screen has twice the pixels.
  const char* scale = std::getenv("GDK_SCALE");
  const std::string screen = scale && std::string(scale) == "2" ? "3840x2160x24" : "1920x1080x24";
  try {
    display_.emplace(screen);
    display_->start_window_manager();
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

}  // namespace tidewell::testing
