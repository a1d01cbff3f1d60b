#pragma once

#include <gio/gio.h>

namespace tidewell::shell::gtk {

// Opens the display as gtk_init_check does, with the toolkit and the web engine told up front that
// nothing here draws with OpenGL: the window draws with cairo and pages render in software. GDK
// then neither loads nor probes the GL driver at start-up, here or in the engine's page process,
// which inherits the settings, and the engine does not try GL only to fall back with a warning.
// A value the user set is honoured as it stands.
bool init_toolkit_without_gl();

// Programs the user's desktop starts for us (a browser, a file manager) get these variables as the
// user had them.
void restore_user_toolkit_environment(GAppLaunchContext* context);

}  // namespace tidewell::shell::gtk
