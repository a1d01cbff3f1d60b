#pragma once

#include <gio/gio.h>

namespace tidewell::shell::gtk {

// Opens the display as gtk_init_check does, without the toolkit's OpenGL set-up: the window draws
// with cairo and the page renders in software, so the GL driver that GDK would load and probe at
// start-up, here and again in the web engine's page process, serves nothing. A GDK_GL the user set
// is honoured as it stands.
bool init_toolkit_without_gl();

// Programs the user's desktop starts for us (a browser, a file manager) get GDK_GL as the user had
// it, not the setting above.
void restore_user_toolkit_environment(GAppLaunchContext* context);

}  // namespace tidewell::shell::gtk
