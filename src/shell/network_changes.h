// The desktop's word that the network changed (a connection came up or went, a route moved), from
// GIO's network monitor. Needs no toolkit.
#pragma once

#include <functional>

namespace tidewell::shell {

// Calls `changed` each time the desktop reports a change of the network, for the rest of the
// process. Main thread; `changed` runs on the main thread and must be cheap.
void on_network_change(std::function<void()> changed);

}  // namespace tidewell::shell
