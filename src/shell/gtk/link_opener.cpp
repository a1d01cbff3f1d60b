#include "shell/gtk/link_opener.h"

#include <gio/gio.h>

#include <vector>

#include "shell/gtk/activation.h"
#include "shell/gtk/dispatcher.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/toolkit_init.h"

namespace tidewell::shell::gtk {
namespace {

// org.freedesktop.FileManager1, as file managers on freedesktop desktops publish it.
constexpr const char* FILE_MANAGER_NAME = "org.freedesktop.FileManager1";
constexpr const char* FILE_MANAGER_PATH = "/org/freedesktop/FileManager1";
constexpr const char* FILE_MANAGER_INTERFACE = "org.freedesktop.FileManager1";

// The display's launch context gives the launched program an activation token of its own, so
// that a browser or file manager that is already running comes forward. GDK is used on the main
// thread only; elsewhere a plain context launches it without a token. Either way the program gets
// the user's own rendering settings.
GObjectPtr<GAppLaunchContext> launch_context() {
  GObjectPtr<GAppLaunchContext> context = g_main_context_is_owner(g_main_context_default())
                                              ? display_launch_context()
                                              : GObjectPtr<GAppLaunchContext>();
  if (!context) context.reset(g_app_launch_context_new());
  restore_user_toolkit_environment(context.get());
  return context;
}

std::expected<void, std::string> launch_default_for(const char* uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, launch_context().get(), &raw)) return {};
  GErrorPtr error(raw);
  return std::unexpected(error ? error->message : "no default handler");
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
  GError* raw = nullptr;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  GErrorPtr error(raw);
  if (!uri) return std::unexpected(error ? error->message : "not a file name");
  return std::string(uri.get());
}

struct Reveal {
  std::vector<std::string> items;  // file: URIs of the items
  std::string folder;              // file: URI of the folder holding the first
};

// ShowItems' startup id: a token from the display's launch context, minted for the program that
// opens folders; empty when there is none.
std::string file_manager_startup_id() {
  auto context = launch_context();
  GObjectPtr<GAppInfo> folders(g_app_info_get_default_for_type("inode/directory", FALSE));
  if (!context || !folders) return {};
  GCharPtr id(g_app_launch_context_get_startup_notify_id(context.get(), folders.get(), nullptr));
  return id ? std::string(id.get()) : std::string();
}

void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  auto reveal = Boxed<Reveal>::take(data);
  GError* raw = nullptr;
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &raw), g_variant_unref);
  GErrorPtr error(raw);
  // No file manager on the bus: open the folder itself instead.
  if (!reply) no_throw([&] { (void)launch_default_for(reveal->folder.c_str()); });
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto reveal = Boxed<Reveal>::take(data);
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
  GErrorPtr error(raw);
  if (!bus) {
    no_throw([&] { (void)launch_default_for(reveal->folder.c_str()); });
    return;
  }
  std::vector<const char*> items;
  for (const auto& item : reveal->items) items.push_back(item.c_str());
  items.push_back(nullptr);
  GVariant* parameters = g_variant_new("(^ass)", items.data(), file_manager_startup_id().c_str());
  g_dbus_connection_call(bus.get(), FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_INTERFACE,
                         "ShowItems", parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_shown, Boxed<Reveal>::release(std::move(*reveal)));
}

class GioLinkOpener final : public LinkOpener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    return launch_default_for(url.c_str());
  }

  // The bus and the file manager answer later, on the main loop: the caller (on any thread) never
  // waits for them.
  std::expected<void, std::string> reveal_item(const std::filesystem::path& path) override {
    return reveal_items({path});
  }

  std::expected<void, std::string> reveal_items(
      const std::vector<std::filesystem::path>& paths) override {
    Reveal reveal;
    std::string failure = "nothing to show";
    for (const auto& path : paths) {
      std::error_code ec;
      auto canonical = std::filesystem::canonical(path, ec);
      std::expected<std::string, std::string> item = std::unexpected(ec.message());
      if (!ec) item = file_uri(canonical);
      if (!item) {
        failure = item.error();
        continue;
      }
      if (reveal.items.empty()) {
        auto folder = file_uri(canonical.parent_path());
        if (!folder) return std::unexpected(folder.error());
        reveal.folder = std::move(*folder);
      }
      reveal.items.push_back(std::move(*item));
    }
    if (reveal.items.empty()) return std::unexpected(failure);
    Dispatcher::post([reveal = std::move(reveal)]() mutable {
      g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, Boxed<Reveal>::release(std::move(reveal)));
    });
    return {};
  }
};

}  // namespace

std::shared_ptr<LinkOpener> make_gio_link_opener() {
  return std::make_shared<GioLinkOpener>();
}

}  // namespace tidewell::shell::gtk
