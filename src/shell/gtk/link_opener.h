// The link opener on a freedesktop desktop: GIO's default handlers and the file manager's D-Bus
// interface.
#pragma once

#include <memory>

#include "shell/link_opener.h"

namespace tidewell::shell::gtk {

std::shared_ptr<LinkOpener> make_gio_link_opener();

}  // namespace tidewell::shell::gtk
