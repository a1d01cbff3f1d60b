// Page processes confined in the web engine's sandbox, where it can start.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/web_sandbox.h"

namespace tidewell::shell::gtk {

// Starts the probe of the sandbox; started before the toolkit so that it runs alongside.
SandboxProbe start_web_sandbox_probe();

// Before the context's first page process: turns the sandbox on when the probe ran, or says once on
// standard error why pages run unconfined.
void confine_web_content(WebKitWebContext* context, SandboxProbe& probe);

}  // namespace tidewell::shell::gtk
