#include "shell/gtk/toolkit_init.h"

#include <array>
#include <atomic>

#include <gtk/gtk.h>

namespace tidewell::shell::gtk {
namespace {

struct Setting {
  const char* name;
  const char* value;
  std::atomic<bool> set_here{false};
};

std::array<Setting, 2> settings{{
    {"GDK_GL", "disable"},
    // The engine's own switch for software rendering, the window's hardware-acceleration policy
    // made process-wide (the inspector's window included).
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
}};

}  // namespace

bool init_toolkit_without_gl() {
  // Read once, while GDK and the engine initialise; the engine's processes inherit them.
  for (auto& setting : settings) {
    if (!g_getenv(setting.name) && g_setenv(setting.name, setting.value, FALSE)) {
      setting.set_here = true;
    }
  }
  return gtk_init_check(nullptr, nullptr);
}

void restore_user_toolkit_environment(GAppLaunchContext* context) {
  if (!context) return;
  for (const auto& setting : settings) {
    if (setting.set_here) g_app_launch_context_unsetenv(context, setting.name);
  }
}

}  // namespace tidewell::shell::gtk
