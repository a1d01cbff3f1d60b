#include "shell/gtk/web_sandbox.h"

#include <cstdio>
#include <mutex>

namespace tidewell::shell::gtk {
namespace {

// The engine's own switch, which overrides the application's request.
constexpr const char* ENGINE_SANDBOX_OFF = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

void say_unconfined(const std::string& reason) {
  static std::once_flag said;
  std::call_once(said, [&] { std::fprintf(stderr, "%s\n", unconfined_line(reason).c_str()); });
}

}  // namespace

SandboxProbe start_web_sandbox_probe() {
  SandboxProbeSetup setup;
  // The folder the engine maps is GLib's runtime folder, the cache folder when XDG_RUNTIME_DIR is
  // unset.
  setup.runtime_folder = g_get_user_runtime_dir();
  setup.session_bus_folder =
      bus_socket_folder(g_getenv("DBUS_SESSION_BUS_ADDRESS")).value_or(std::string());
  return SandboxProbe::start(setup);
}

void confine_web_content(WebKitWebContext* context, SandboxProbe& probe) {
  if (g_getenv(ENGINE_SANDBOX_OFF)) {
    say_unconfined(std::string(ENGINE_SANDBOX_OFF) + " is set");
    return;
  }
  if (auto reason = unconfined_reason(probe.answer())) {
    say_unconfined(*reason);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace tidewell::shell::gtk
