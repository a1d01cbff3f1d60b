/*
 * Carries the desktop portal's color scheme into GTK's dark-theme preference and holds back tasks
 * until the first answer. follow_desktop_style starts a timer and an asynchronous bus connection;
 * once connected, on_bus subscribes to changes and watches the portal's name, whose appearance
 * starts a read. The reply is applied and then mark_known releases the waiting tasks, as do a
 * missing bus, an absent portal or the timer. The callbacks reach their common state through
 * state(), without locks, so they rely on running on one thread.
 */
#include "shell/gtk/desktop_style.h"

#include <optional>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "shell/color_scheme.h"
#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME = "color-scheme";
constexpr const char* PREFER_DARK = "gtk-application-prefer-dark-theme";

// Main thread only.
struct DesktopStyle {
  bool asked = false;
  bool known = false;
  // GTK's own preference as it was at the start; it is kept here because apply() later overwrites
  // the property it came from.
  UserStyle user;
  std::vector<std::function<void()>> waiting;
  // Zero when no timer is pending, so that mark_known does not remove a source that is already
  // gone.
  guint wait_source = 0;
  GObjectPtr<GDBusConnection> bus;
};

DesktopStyle& state() {
  static DesktopStyle style;
  return style;
}

// Several paths end here and only the first has an effect: a reply, a vanished portal, a failed
// connection or the timeout. A later answer still changes the theme through apply().
void mark_known() {
  DesktopStyle& s = state();
  if (s.known) return;
  s.known = true;
  if (s.wait_source) g_source_remove(s.wait_source);
  s.wait_source = 0;
  // The list is moved out before the tasks run, so nothing they do to the waiting list can disturb
  // this loop. Each task has its own no_throw, so one that fails does not stop those behind it.
  auto waiting = std::move(s.waiting);
  for (auto& task : waiting) no_throw(task);
}

void apply(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean wanted = prefer_dark_variant(scheme, state().user);
  gboolean current = FALSE;
  g_object_get(settings, PREFER_DARK, &current, nullptr);
  // Writing an unchanged value would still notify GTK's listeners, so the property is set only
  // when it differs.
  if (current != wanted) g_object_set(settings, PREFER_DARK, wanted, nullptr);
}

// ReadOne answers the value in a variant; Read wraps that in one variant more.
std::optional<std::uint32_t> setting_value(GVariant* value) {
  // The function takes a reference of its own, which lets the loop drop one wrapper after another
  // while the caller's reference stays valid. Since on_read has already opened one variant, a
  // ReadOne value needs no turn of the loop and a Read value needs one.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> result;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(v);
  g_variant_unref(v);
  return result;
}

void read_color_scheme(const char* method);

// The method name travels as user data so that the fallback happens once: an unknown ReadOne is
// tried again as Read, while an unknown Read falls through. Any other error leaves the style alone
// but still releases the tasks.
void on_read(GObject* bus, GAsyncResult* result, gpointer method) {
  no_throw([&] {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw);
    GErrorPtr error(raw);
    // Portals older than ReadOne have Read alone.
    if (error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
        g_strcmp0(static_cast<const char*>(method), "ReadOne") == 0) {
      read_color_scheme("Read");
      return;
    }
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      apply(color_scheme_from_portal(setting_value(value)));
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    // This follows apply(), so waiting tasks find the style already set.
    mark_known();
  });
}

void read_color_scheme(const char* method) {
  // The portal is not started for us: one that is not running has nothing to say yet, and comes
  // back through the name watch when it starts.
  g_dbus_connection_call(state().bus.get(), PORTAL, PORTAL_PATH, SETTINGS_INTERFACE, method,
                         g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_read,
                         const_cast<char*>(method));
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  no_throw([&] {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from the parameters, while the value is a new reference that
    // has to be released below.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, APPEARANCE) == 0 && g_strcmp0(key, COLOR_SCHEME) == 0) {
      apply(color_scheme_from_portal(setting_value(value)));
    }
    g_variant_unref(value);
  });
}

// The watch also calls this when the portal is already running as the watch begins, and again
// after each restart, which reads the setting anew.
void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  no_throw([] { read_color_scheme("ReadOne"); });
}

// Also called when the name has no owner at the start of the watch, so without a portal the tasks
// need not wait out the timer.
void on_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
  no_throw(mark_known);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  no_throw([&] {
    GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
    if (!bus) {
      mark_known();
      return;
    }
    DesktopStyle& s = state();
    s.bus = std::move(bus);
    // The bus delivers only the portal's own signals: the match names it as the sender.
    g_dbus_connection_signal_subscribe(s.bus.get(), PORTAL, SETTINGS_INTERFACE, "SettingChanged",
                                       PORTAL_PATH, APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_setting_changed, nullptr, nullptr);
    // The watch comes after the subscription, so a change made after the first read is not missed.
    g_bus_watch_name_on_connection(s.bus.get(), PORTAL, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   on_portal_appeared, on_portal_vanished, nullptr, nullptr);
  });
}

}  // namespace

void follow_desktop_style() {
  DesktopStyle& s = state();
  if (s.asked) return;
  s.asked = true;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefer_dark = FALSE;
    g_object_get(settings, PREFER_DARK, &prefer_dark, nullptr);
    s.user.prefer_dark = prefer_dark;
  }
  s.wait_source = g_timeout_add(
      DESKTOP_STYLE_WAIT.count(),
      [](gpointer) -> gboolean {
        // Cleared first because this source ends by its return value; mark_known would otherwise
        // remove it a second time.
        state().wait_source = 0;
        no_throw(mark_known);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

void when_desktop_style_known(std::function<void()> task) {
  DesktopStyle& s = state();
  if (!s.asked || s.known) {
    task();
    return;
  }
  s.waiting.push_back(std::move(task));
}

}  // namespace tidewell::shell::gtk
