// Activation on the desktop: presenting a window with the token of the launch that asked for it,
// and handing the desktop's launch context on to the programs we start. A Wayland compositor
// brings a window forward only for a request that shows a token (XDG activation); on X11 the
// token is the startup-notification id.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {

// Presents `window` (shows, raises and asks for the keyboard focus), vouched for by `token` when
// it is not empty. The token serves this one request.
void present_with_activation_token(GtkWindow* window, const std::string& token);

// The default display's launch context, through which a program we launch gets a token of its
// own; null without a display.
GObjectPtr<GAppLaunchContext> display_launch_context();

// True when the default display is a Wayland one.
bool on_wayland();

}  // namespace tidewell::shell::gtk
