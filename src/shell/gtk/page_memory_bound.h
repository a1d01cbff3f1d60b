// The engine's memory bound for a page's process: above it the engine ends the process, and the
// web view reports that it ended for going over its memory bound.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// How often a page's process measures itself against the bound. Each measure reads the process's
// memory maps: every 2 s that alone cost an idle window 0.2 CPU-s per 20 s; every 10 s it costs a
// fifth of that, and a runaway page is still ended within seconds of reaching the bound.
inline constexpr double PAGE_MEMORY_POLL_SECONDS = 10.0;

struct MemoryPressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const {
    webkit_memory_pressure_settings_free(settings);
  }
};
using MemoryPressureSettingsPtr =
    std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree>;

// Settings for the web context's "memory-pressure-settings": the process is ended at `bound_mib`;
// below it the engine's own thresholds release caches as it nears the bound.
MemoryPressureSettingsPtr page_memory_bound(unsigned bound_mib);

}  // namespace tidewell::shell::gtk
