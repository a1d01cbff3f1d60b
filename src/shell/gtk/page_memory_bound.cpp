#include "shell/gtk/page_memory_bound.h"

namespace tidewell::shell::gtk {

MemoryPressureSettingsPtr page_memory_bound(unsigned bound_mib) {
  MemoryPressureSettingsPtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), bound_mib);
  // The kill threshold is a fraction of the limit; the engine's default (0) never ends a process.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), PAGE_MEMORY_POLL_SECONDS);
  return settings;
}

}  // namespace tidewell::shell::gtk
