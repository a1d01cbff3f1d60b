/*
 * Runs the application on GTK: it sets up the toolkit and one shared web context, makes windows
 * and drives the main loop. init must come first, on the thread that is to run the loop, because
 * the dispatcher, context and loop it creates are used by the later calls. set_menu stores the
 * menu that later windows are given. Work from other threads enters through Dispatcher::post, and
 * the Quit command and the termination signals both end in quit(), whose status run() returns.
 */
#include "shell/gtk/gtk_backend.h"

#include <atomic>
#include <csignal>
#include <mutex>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/accessibility.h"
#include "shell/gtk/desktop_style.h"
#include "shell/gtk/dispatcher.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/link_opener.h"
#include "shell/gtk/page_memory_bound.h"
#include "shell/gtk/toolkit_init.h"
#include "shell/gtk/web_sandbox.h"
#include "shell/gtk/web_window.h"

namespace tidewell::shell::gtk {

// May be called from any thread. The boxed task belongs to the GLib source: the callback only
// borrows it, and the destroy notify frees it, even if the source is removed before it ran.
void Dispatcher::post(std::function<void()> task) {
  using Task = std::function<void()>;
  // Default priority puts tasks level with ordinary events; at the usual idle priority they would
  // wait behind redrawing.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        no_throw(*static_cast<Task*>(data));
        return G_SOURCE_REMOVE;
      },
      Boxed<Task>::release(std::move(task)), Boxed<Task>::destroy);
}

namespace {

// unique_ptr does not call its deleter for null, so no check is needed here.
struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// Site data lives in the per-user data and cache folders under the application identifier, and
// cookies are kept on disk there, so that a sign-in survives a restart. Page processes run in the
// engine's sandbox where the probe found that it starts.
GObjectPtr<WebKitWebContext> make_web_context(const Config& config, SandboxProbe& sandbox_probe) {
  // Without an identifier a fixed folder name is used, since an empty one would put the site data
  // straight into the user's shared data folder.
  std::string id = config.identifier.empty() ? "tidewell" : config.identifier;
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  GObjectPtr<WebKitWebsiteDataManager> data_manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  auto memory = page_memory_bound(config.page_memory_bound_mib);
  // The data manager and memory settings can be given only while the context is being constructed,
  // hence g_object_new with properties.
  GObjectPtr<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager.get(),
                   "memory-pressure-settings", memory.get(), nullptr)));
  GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(data_manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // No view uses the context yet, so this comes before its first page process.
  confine_web_content(context.get(), sandbox_probe);
  return context;
}

// Takes only tightly packed RGBA: a 48 by 48 icon must have 48 * 48 * 4 = 9216 bytes. Anything
// else is ignored, as the pixbuf would read by width and height whatever the buffer holds. The
// cast makes the product a size_t, so it does not overflow int.
void set_default_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return;
  }
  // GBytes copies the pixels and the pixbuf keeps a reference to them, so the icon may go away
  // afterwards.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new(icon.rgba.data(), icon.rgba.size()), g_bytes_unref);
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         icon.width, icon.height, icon.width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

class GtkBackend final : public Backend {
 public:
  std::expected<void, std::string> init(const Config& config) override {
    // The dispatcher remembers the thread that constructs it as the main thread.
    dispatcher_ = std::make_shared<Dispatcher>();
    SandboxProbe sandbox_probe = start_web_sandbox_probe();
    // GLib takes these names once per process.
    static std::once_flag names;
    // A later backend in the same process keeps the first one's names.
    std::call_once(names, [&] {
      if (!config.identifier.empty()) g_set_prgname(config.identifier.c_str());
      if (!config.product_name.empty()) g_set_application_name(config.product_name.c_str());
    });
    // On failure the context and the loop stay unset, so the backend must not be run.
    if (!init_toolkit_without_gl()) return std::unexpected("cannot open the display");
    follow_desktop_style();
    // The X11 window class is the identifier as it stands, the desktop entry's name, so that task
    // bars group the window with its launcher (GTK's initialisation capitalises the first letter).
    if (!config.identifier.empty()) gdk_set_program_class(config.identifier.c_str());
    name_accessible_application();
    // Classic scrollbars: the overlay ones' fade animation keeps an idle page repainting.
    GtkSettings* toolkit = gtk_settings_get_default();
    // Setting a property that the class lacks would log a warning, so it is looked up first.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(toolkit), "gtk-overlay-scrolling")) {
      g_object_set(toolkit, "gtk-overlay-scrolling", FALSE, nullptr);
    }
    product_name_ = config.product_name;
    version_ = config.version_text;
    context_ = make_web_context(config, sandbox_probe);
    if (config.window_icon) set_default_icon(*config.window_icon);
    // A null context means the default one, where Dispatcher::post queues its tasks.
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    return {};
  }

  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDescription& description, WindowEventSink sink) override {
    // The window gets the menu installed at this moment, or none if set_menu has not run.
    auto window =
        WebWindow::create(description, std::move(sink), dispatcher_, {context_.get(), menu_});
    if (!window) return std::unexpected(window.error());
    return std::shared_ptr<Window>(std::move(*window));
  }

  std::expected<void, std::string> set_menu(
      const Menu& menu, std::function<void(const std::string& id)> on_item) override {
    // Each call builds a new object instead of editing the old one, so whoever still shares the
    // earlier menu sees it unchanged. Its quit callback holds a plain pointer to this backend,
    // which therefore has to outlive its use.
    auto installed = std::make_shared<InstalledMenu>();
    installed->menu = menu;
    installed->on_item = std::move(on_item);
    // Quit takes the same way out as a termination signal.
    installed->quit = [this] { quit(0); };
    installed->product_name = product_name_;
    installed->version = version_;
    menu_ = std::move(installed);
    return {};
  }

  void post(std::function<void()> task) override { Dispatcher::post(std::move(task)); }

  // False on every thread until init has made the dispatcher.
  bool on_main_thread() const override { return dispatcher_ && dispatcher_->on_main_thread(); }

  int run(std::function<void()> on_ready) override {
    // A logout or a terminal's Ctrl+C quits the same way as the Quit command.
    guint sigint = g_unix_signal_add(SIGINT, on_signal, this);
    guint sigterm = g_unix_signal_add(SIGTERM, on_signal, this);
    // Only queued here: it runs once the loop is turning, so it may itself call quit().
    post(std::move(on_ready));
    // GLib forgets a quit made before the loop runs, so the flag remembers it; otherwise the loop
    // would start and not end.
    if (!quit_requested_) g_main_loop_run(loop_.get());
    g_source_remove(sigint);
    g_source_remove(sigterm);
    return status_;
  }

  void quit(int status) override {
    // The status is stored before the loop is told to stop, because run() reads it as soon as the
    // loop returns.
    status_ = status;
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_.get());
  }

  std::shared_ptr<LinkOpener> link_opener() override { return make_gio_link_opener(); }

 private:
  // GLib calls this from the main loop and not inside the signal handler, so ordinary calls are
  // allowed. Keeping the source lets run() remove it by its id afterwards.
  static gboolean on_signal(gpointer self) {
    static_cast<GtkBackend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<Dispatcher> dispatcher_;
  GObjectPtr<WebKitWebContext> context_;
  std::shared_ptr<const InstalledMenu> menu_;
  std::string product_name_;
  std::string version_;
  std::unique_ptr<GMainLoop, MainLoopUnref> loop_;
  std::atomic<int> status_{0};
  std::atomic<bool> quit_requested_{false};
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<GtkBackend>();
}

}  // namespace tidewell::shell::gtk
