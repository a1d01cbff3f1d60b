// The GTK 3 + WebKitGTK 4.1 backend of the application shell.
#pragma once

#include <memory>

#include "shell/backend.h"

namespace tidewell::shell::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace tidewell::shell::gtk
