#include "shell/gtk/toolkit_init.h"

#include <atomic>

#include <gtk/gtk.h>

namespace tidewell::shell::gtk {
namespace {

constexpr const char* GL_VARIABLE = "GDK_GL";
std::atomic<bool> gl_disabled_here{false};

}  // namespace

bool init_toolkit_without_gl() {
  // GDK reads the variable while it initialises, and the web engine's processes inherit it.
  if (!g_getenv(GL_VARIABLE) && g_setenv(GL_VARIABLE, "disable", FALSE)) gl_disabled_here = true;
  return gtk_init_check(nullptr, nullptr);
}

void restore_user_toolkit_environment(GAppLaunchContext* context) {
  if (context && gl_disabled_here) g_app_launch_context_unsetenv(context, GL_VARIABLE);
}

}  // namespace tidewell::shell::gtk
