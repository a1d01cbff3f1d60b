#include "shell/network_changes.h"

#include <memory>

#include <gio/gio.h>

namespace tidewell::shell {
namespace {

using Changed = std::function<void()>;

void on_changed(GNetworkMonitor*, gboolean, gpointer data) {
  try {
    (*static_cast<Changed*>(data))();
  } catch (...) {
  }
}

}  // namespace

void on_network_change(Changed changed) {
  // The default monitor is the process's own and lives as long as it: so does the handler.
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor || !changed) return;
  g_signal_connect_data(
      monitor, "network-changed", G_CALLBACK(on_changed),
      std::make_unique<Changed>(std::move(changed)).release(),
      [](gpointer data, GClosure*) { std::unique_ptr<Changed>(static_cast<Changed*>(data)); },
      GConnectFlags(0));
}

}  // namespace tidewell::shell
