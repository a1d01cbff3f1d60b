/*
 * Builds one top-level GTK window around a WebKit view, carries out commands on it and turns GTK
 * and WebKit signals into window events and hook calls. create() makes the object and build() its
 * widgets. Commands go through on_main(), or on_main_when_styled() when the desktop style must be
 * known first; queries that read widgets go through the dispatcher's call(). The static handlers
 * get the object back from the signal's user data and report through the sink or hooks_. Once
 * destroyed_ is set, queued commands are dropped and queries that would touch the widget give
 * plain defaults.
 */
#include "shell/gtk/web_window.h"

#include <algorithm>

#include "shell/gtk/activation.h"
#include "shell/gtk/desktop_style.h"
#include "shell/gtk/find_bar.h"
#include "shell/gtk/page_channel.h"
#include "shell/gtk/unresponsive_bar.h"
#include "shell/gtk/web_downloads.h"
#include "shell/gtk/window_habits.h"

namespace tidewell::shell::gtk {
namespace {

// A missing request or address becomes the empty string, since a std::string must not be built
// from a null pointer.
std::string uri_of(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Without compositing WebKit scrolls the page itself, and there an overscroll-behavior other than
// auto on the root element keeps the wheel and the touchpad from scrolling the page at all, whether
// the style is ours or the page's. In this mode the root's overscroll behaviour has nothing else to
// do: the top frame has nothing to chain to and no elastic bounce is drawn. So the root's goes back
// to auto, above every page style; the body and every other element keep theirs.
constexpr const char* ROOT_SCROLLS_WITH_THE_WHEEL =
    "html { overscroll-behavior: auto !important; }";

// WebKitGTK reports a link clicked with Ctrl or Shift held, or with the middle button, as an
// ordinary navigation of the frame with the modifiers attached; a browser would open a new window
// or tab for it, so it counts as a new-window request here.
bool asks_for_new_window(WebKitNavigationAction* action) {
  // Scripted navigations, form submissions and reloads stay in this view even while Ctrl or Shift
  // happens to be held.
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return false;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // Tested bit by bit because lock keys are reported in the same value: Ctrl (4) with Num Lock
  // (16) arrives as 20, and 20 & (4 | 1) is 4, so it still counts.
  return (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
         webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE;
}

}  // namespace

// Only stores its arguments. The widgets wait for build(), because weak_from_this() is empty until
// a shared_ptr owns the object.
WebWindow::WebWindow(Private, const WindowDescription& description, WindowEventSink sink,
                     std::shared_ptr<const Dispatcher> dispatcher, WebEnvironment environment)
    : label_(description.entry.label),
      hooks_(description.hooks),
      sink_(std::move(sink)),
      dispatcher_(std::move(dispatcher)),
      environment_(environment) {}

// Returns a finished window or a message saying why there is none; on failure the half-built
// object is released here and its destructor destroys any widget already made.
std::expected<std::shared_ptr<WebWindow>, std::string> WebWindow::create(
    const WindowDescription& description, WindowEventSink sink,
    std::shared_ptr<const Dispatcher> dispatcher, WebEnvironment environment) {
  // GTK may be used from the main thread only, so this comes before anything is made. It also has
  // to read `dispatcher` before the move below empties it.
  if (!dispatcher->on_main_thread())
    return std::unexpected("windows are created on the main thread");
  auto window = std::make_shared<WebWindow>(Private{}, description, std::move(sink),
                                            std::move(dispatcher), environment);
  // Runs after make_shared: build() may queue the first show through on_main(), which inside the
  // constructor would find no owner and drop it.
  window->build(description);
  if (!window->window_ || !window->view_) {
    return std::unexpected("the window \"" + description.entry.label + "\" could not be created");
  }
  return window;
}

// Works from the inside out: content manager, view, first load, then the window around it. The
// handlers that keep the state flags are connected before the window can be shown.
void WebWindow::build(const WindowDescription& description) {
  const WindowEntry& e = description.entry;

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), e.javascript);
  webkit_settings_set_enable_developer_extras(settings.get(), e.devtools);
  // Stops scripts from opening windows without a user's gesture; what still gets through ends in
  // on_create().
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Software rendering without compositing: far less memory and no GPU process, and pages still
  // scroll, animate CSS and play video. See the start-up benchmark for the figures.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Scripts are added in the description's order and run before the page's own. Frames inside the
  // page do not get them, and the two null lists mean no address is left out.
  for (const auto& script : description.init_scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager takes its own reference, so ours is released right after; the style sheet below
    // is handled the same way.
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  // At user level an !important rule outranks even the page's own !important rules, which an
  // author-level sheet could not promise.
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(ROOT_SCROLLS_WITH_THE_WHEEL, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content.get(), sheet);
  webkit_user_style_sheet_unref(sheet);
  install_page_channel(content.get(), description.page_channel);

  // The context and the content manager can only be given while the view is being constructed, so
  // both must be ready by now.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment_.context, "settings",
                              settings.get(), "user-content-manager", content.get(), nullptr));
  // A plain pointer that takes no reference: the view belongs to the widget tree it is packed
  // into.
  view_ = WEBKIT_WEB_VIEW(view);
  // `this` is the user data of these connections, and the destructor finds them again by that
  // value; a handler connected with other data would outlive the object.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  // The policy and load handlers use downloads_ without a null check, so it must exist before the
  // main loop delivers the first signal.
  downloads_ = std::make_unique<WebDownloads>(view_, environment_.context, hooks_);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), this);
  // The first load starts the web engine's process, which then comes up while the window around
  // the view is built and shown. Its signals arrive from the main loop, after this function.
  if (!description.initial_url.empty()) downloads_->load_own(description.initial_url);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK owns the reference a new top-level window starts with. This second one keeps the pointer
  // valid after the widget is destroyed, until window_ lets go.
  window_.reset(GTK_WIDGET(g_object_ref(window)));
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, e.title.c_str());
  gtk_window_set_default_size(w, e.width, e.height);
  GdkGeometry geometry{};
  int hints = 0;
  // Tests whether a bound was given, not its value. A side without one gets 0, which asks for
  // nothing: a minimum width of 400 alone gives 400 x 0.
  if (e.min_width || e.min_height) {
    geometry.min_width = e.min_width.value_or(0);
    geometry.min_height = e.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  // The hint covers both sides at once, so the side without a bound gets 32767: a maximum width of
  // 800 alone gives 800 x 32767.
  if (e.max_width || e.max_height) {
    geometry.max_width = e.max_width.value_or(G_MAXINT16);
    geometry.max_height = e.max_height.value_or(G_MAXINT16);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(w, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(w, e.resizable);
  gtk_window_set_deletable(w, e.closable);
  gtk_window_set_decorated(w, e.decorations);
  gtk_window_set_keep_above(w, e.always_on_top);
  gtk_window_set_keep_below(w, e.always_on_bottom);
  if (e.visible_on_all_workspaces) gtk_window_stick(w);
  gtk_window_set_focus_on_map(w, e.focus);
  gtk_window_set_accept_focus(w, e.focusable);
  // Both states can be asked for before the window is shown; GTK remembers them and applies them
  // when it appears.
  if (e.maximized) gtk_window_maximize(w);
  if (e.fullscreen) gtk_window_fullscreen(w);

  GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(bars), make_find_bar(view_), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bars), make_unresponsive_bar(view_), FALSE, FALSE, 0);
  // Shows the box alone, not its children, so the find bar and the unresponsive bar keep their own
  // say over when they appear.
  gtk_widget_show(bars);
  add_window_content(w, view_, environment_.menu, bars);
  add_window_habits(w, view_, environment_.menu);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_change), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  // Must be connected before the first show: if that map event were missed, on_screen_ would stay
  // false and moves and resizes would go unreported.
  g_signal_connect(window, "map-event", G_CALLBACK(on_map_change), this);
  g_signal_connect(window, "unmap-event", G_CALLBACK(on_map_change), this);
  if (e.visible) {
    // Queued rather than done here, so the window first appears in the desktop's style. One
    // described as not visible stays hidden until show() is called.
    on_main_when_styled([](WebWindow& self) { gtk_widget_show(self.window_.get()); });
  }
}

WebWindow::~WebWindow() {
  // Signal handlers point at this object: cut them before anything can fire again.
  downloads_.reset();
  if (window_) {
    // Has to precede gtk_widget_destroy(): on_destroy() calls shared_from_this(), which throws
    // once the last owner is gone. A window that ends this way therefore sends no Destroyed event.
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    // Skipped when the user or close() has already destroyed the widget; then only our reference
    // is left to release.
    if (!destroyed_) gtk_widget_destroy(window_.get());
  }
}

// Holds the window weakly, so queued work neither prolongs its life nor touches it afterwards.
// destroyed_ is checked when the work runs, not when it is queued, so a command that comes too
// late does nothing.
void WebWindow::on_main(std::function<void(WebWindow&)> f) {
  std::weak_ptr<WebWindow> weak = weak_from_this();
  dispatcher_->run([weak, f = std::move(f)] {
    if (auto self = weak.lock(); self && !self->destroyed_) f(*self);
  });
}

// Waits twice, first for the main thread and then for the desktop style. The window can go during
// either wait, so it is held weakly and checked again. Commands sent through on_main() alone do
// not wait for the style and may overtake these.
void WebWindow::on_main_when_styled(std::function<void(WebWindow&)> f) {
  on_main([f = std::move(f)](WebWindow& self) {
    when_desktop_style_known([weak = self.weak_from_this(), f] {
      if (auto self = weak.lock(); self && !self->destroyed_) f(*self);
    });
  });
}

// The callers are C callbacks, through which a C++ exception must not pass, hence no_throw. Only
// on_delete() passes `prevent_close`; it points at a local there, so the sink must write it before
// returning.
void WebWindow::emit(WindowEventKind kind, bool* prevent_close) {
  if (sink_) no_throw([&] { sink_(*this, WindowEvent{kind, prevent_close}); });
}

void WebWindow::show() {
  on_main_when_styled([](WebWindow& self) { gtk_widget_show(self.window_.get()); });
}
void WebWindow::hide() {
  // Takes the same route as show(): a hide that ran at once could be undone by an earlier show
  // still waiting for the style.
  on_main_when_styled([](WebWindow& self) { gtk_widget_hide(self.window_.get()); });
}
void WebWindow::unminimize() {
  on_main_when_styled(
      [](WebWindow& self) { gtk_window_deiconify(GTK_WINDOW(self.window_.get())); });
}
void WebWindow::minimize() {
  on_main([](WebWindow& self) { gtk_window_iconify(GTK_WINDOW(self.window_.get())); });
}
void WebWindow::set_focus() {
  // Presenting raises the window and asks the window manager for the keyboard focus.
  on_main_when_styled([](WebWindow& self) { gtk_window_present(GTK_WINDOW(self.window_.get())); });
}

void WebWindow::set_focus_with_token(const std::string& token) {
  // The token is copied into the closure because the caller's string may be gone by the time this
  // runs.
  on_main_when_styled([token](WebWindow& self) {
    present_with_activation_token(GTK_WINDOW(self.window_.get()), token);
  });
}

void WebWindow::close() {
  // Goes the way of the title bar's close button, through delete-event, so the sink can still
  // refuse it in on_delete().
  on_main([](WebWindow& self) { gtk_window_close(GTK_WINDOW(self.window_.get())); });
}

bool WebWindow::is_visible() const {
  return dispatcher_->call([this] { return !destroyed_ && gtk_widget_get_visible(window_.get()); });
}
bool WebWindow::is_minimized() const {
  // GTK 3 windows have no query for this, so on_window_state() keeps the flag. It changes when the
  // window manager reports the new state, not when minimize() is called.
  return dispatcher_->call([this] { return minimized_; });
}
bool WebWindow::is_focused() const {
  return dispatcher_->call(
      [this] { return !destroyed_ && gtk_window_is_active(GTK_WINDOW(window_.get())); });
}
// In logical pixels; outer_position() and inner_size() convert. A destroyed window gives a default
// WindowGeometry.
WindowGeometry WebWindow::inner_geometry() const {
  return dispatcher_->call([this] {
    WindowGeometry g;
    if (destroyed_) return g;
    gtk_window_get_position(GTK_WINDOW(window_.get()), &g.x, &g.y);
    gtk_window_get_size(GTK_WINDOW(window_.get()), &g.width, &g.height);
    return g;
  });
}

// Placement. GTK speaks logical pixels; the window's scale factor converts both ways.
int WebWindow::scale_factor() const {
  // Never below 1, since set_outer_position() and set_inner_size() divide by it; a destroyed
  // window counts as unscaled.
  return dispatcher_->call(
      [this] { return destroyed_ ? 1 : std::max(1, gtk_widget_get_scale_factor(window_.get())); });
}
PhysicalPosition WebWindow::outer_position() const {
  // With the default north-west gravity GTK gives the frame's corner (or the requested one while
  // the window is not shown).
  const WindowGeometry g = inner_geometry();
  const int scale = scale_factor();
  // At scale 2, a logical position of (100, 50) becomes (200, 100).
  return {g.x * scale, g.y * scale};
}
PhysicalSize WebWindow::inner_size() const {
  const WindowGeometry g = inner_geometry();
  const int scale = scale_factor();
  return {g.width * scale, g.height * scale};
}
bool WebWindow::is_maximized() const {
  return dispatcher_->call([this] {
    if (destroyed_) return false;
    // On Wayland the maximised size arrives (configure-event) before GTK's own flag follows the
    // new state; GDK's state is up to date by then.
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    // There is no GDK window until the widget is realized; until then GTK's own flag answers on
    // Wayland too.
    if (gdk_window && on_wayland()) {
      return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    // The comparison turns gboolean into bool, as the lambda's returns must all have one type.
    return gtk_window_is_maximized(GTK_WINDOW(window_.get())) != FALSE;
  });
}
bool WebWindow::is_fullscreen() const {
  // Kept by on_window_state() like minimized_, so right after set_fullscreen() it may still hold
  // the old state.
  return dispatcher_->call([this] { return fullscreen_; });
}
bool WebWindow::is_decorated() const {
  return dispatcher_->call(
      [this] { return !destroyed_ && gtk_window_get_decorated(GTK_WINDOW(window_.get())); });
}
bool WebWindow::is_resizable() const {
  return dispatcher_->call(
      [this] { return !destroyed_ && gtk_window_get_resizable(GTK_WINDOW(window_.get())); });
}
// Wayland does not tell a client where its window is on the screen, so there the coordinates from
// outer_position() mean nothing.
bool WebWindow::position_known() const {
  return !on_wayland();
}
std::vector<PhysicalRect> WebWindow::monitors() const {
  return dispatcher_->call([this] {
    std::vector<PhysicalRect> areas;
    if (destroyed_) return areas;
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      // Each monitor is converted with its own scale, not the window's: one at logical (1920, 0),
      // 1920 x 1080 with scale 2, is listed as (3840, 0), 3840 x 2160.
      const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
      areas.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
    }
    return areas;
  });
}
void WebWindow::set_outer_position(PhysicalPosition position) {
  on_main([position](WebWindow& self) {
    // Already on the main thread here, so this relies on the dispatcher's call() running its work
    // at once when called from there.
    const int scale = self.scale_factor();
    // Integer division drops the remainder: at scale 2, x = 301 moves the window to logical 150,
    // which reads back as 300.
    gtk_window_move(GTK_WINDOW(self.window_.get()), position.x / scale, position.y / scale);
  });
}
void WebWindow::set_inner_size(PhysicalSize size) {
  on_main([size](WebWindow& self) {
    // At scale 2 a request for 801 x 1 becomes 400 x 1: the height divides to 0 and is raised to
    // 1.
    const int scale = self.scale_factor();
    // GTK refuses sizes below one pixel; the geometry hints keep the window's minimum.
    gtk_window_resize(GTK_WINDOW(self.window_.get()), std::max(1, size.width / scale),
                      std::max(1, size.height / scale));
  });
}
void WebWindow::set_decorations(bool decorated) {
  on_main([decorated](WebWindow& self) {
    gtk_window_set_decorated(GTK_WINDOW(self.window_.get()), decorated);
  });
}
void WebWindow::maximize() {
  on_main([](WebWindow& self) { gtk_window_maximize(GTK_WINDOW(self.window_.get())); });
}
void WebWindow::unmaximize() {
  on_main([](WebWindow& self) { gtk_window_unmaximize(GTK_WINDOW(self.window_.get())); });
}
void WebWindow::set_fullscreen(bool fullscreen) {
  on_main([fullscreen](WebWindow& self) {
    if (fullscreen) {
      gtk_window_fullscreen(GTK_WINDOW(self.window_.get()));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(self.window_.get()));
    }
  });
}

std::string WebWindow::current_url() const {
  return dispatcher_->call([this] {
    // The address is null before the first load and belongs to the view, so it is copied into a
    // string while still on the main thread.
    const char* uri = destroyed_ ? nullptr : webkit_web_view_get_uri(view_);
    return std::string(uri ? uri : "");
  });
}

// The window's own navigations wait while a load of the page may still become a download, which
// they would otherwise stop (see web_downloads.h).
void WebWindow::navigate(const std::string& url) {
  on_main([url](WebWindow& self) {
    // The navigation may run now or much later, so it carries its own copy of the address.
    self.downloads_->when_settled(
        [downloads = self.downloads_.get(), url] { downloads->load_own(url); });
  });
}

void WebWindow::reload() {
  on_main([](WebWindow& self) {
    self.downloads_->when_settled([view = self.view_] { webkit_web_view_reload(view); });
  });
}

void WebWindow::reload_in_new_process() {
  // Does not wait for watched loads as reload() does. It hands over ending_page_process_, the flag
  // that keeps on_web_process_terminated() from reporting an end the window asked for. The `gtk::`
  // is needed because this method hides the free function of the same name.
  on_main(
      [](WebWindow& self) { gtk::reload_in_new_process(self.view_, self.ending_page_process_); });
}

void WebWindow::set_zoom(double factor) {
  on_main([factor](WebWindow& self) { webkit_web_view_set_zoom_level(self.view_, factor); });
}

// The result comes back asynchronously, as JSON text or an error message. If the window is gone
// before the script is started, on_main() drops the work and `on_result` is not called.
void WebWindow::evaluate_script(const std::string& source,
                                std::function<void(ScriptResult)> on_result) {
  using Callback = std::function<void(ScriptResult)>;
  // Mutable because the callback is moved out when the script starts; the closure is good for one
  // run.
  on_main([source, on_result = std::move(on_result)](WebWindow& self) mutable {
    // Captures nothing, so that it converts to the C function pointer WebKit expects; the callback
    // travels in `data` instead.
    auto done = [](GObject* object, GAsyncResult* result, gpointer data) {
      // Takes the box back before any return, so the path with an empty callback gives it up too.
      auto callback = Boxed<Callback>::take(data);
      GError* raw_error = nullptr;
      GObjectPtr<JSCValue> value(
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &raw_error));
      GErrorPtr error(raw_error);
      if (!*callback) return;
      // A null value means the script threw or could not run.
      if (!value) {
        std::string message = error ? error->message : "the script failed";
        no_throw([&] { (*callback)(std::unexpected(message)); });
        return;
      }
      // JSON has no undefined; say so in words rather than pretending it was null.
      GCharPtr json(jsc_value_is_undefined(value.get()) ? nullptr
                                                        : jsc_value_to_json(value.get(), 0));
      // A script ending in 1 + 1 gives 2, a string keeps its JSON quotes, and null gives null. The
      // bare word undefined is not JSON, so a caller that parses the text must expect it; it also
      // stands for a value with no JSON form.
      std::string text = json ? std::string(json.get()) : std::string("undefined");
      no_throw([&] { (*callback)(text); });
    };
    // The length -1 has the source read up to its terminating zero. No world is named, so the
    // script runs in the page's own and sees its globals.
    webkit_web_view_evaluate_javascript(self.view_, source.c_str(), -1, nullptr, nullptr, nullptr,
                                        done, Boxed<Callback>::release(std::move(on_result)));
  });
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  bool prevent = false;
  static_cast<WebWindow*>(self)->emit(WindowEventKind::CloseRequested, &prevent);
  // TRUE stops the close. FALSE lets GTK destroy the window, which leads to on_destroy(); that is
  // also the outcome when there is no sink.
  return prevent ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // GTK can emit "destroy" more than once for a widget; the event goes out only the first time.
  if (self->destroyed_) return;
  // Set before the sink is told, so calls it makes back into this window already find it gone.
  self->destroyed_ = true;
  // Keep this object alive while the sink drops the registry's reference to it.
  auto keep = self->shared_from_this();
  self->emit(WindowEventKind::Destroyed);
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // The event carries the whole new state rather than the change, so both flags can be set afresh
  // from it.
  static_cast<WebWindow*>(data)->minimized_ =
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  static_cast<WebWindow*>(data)->fullscreen_ =
      (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean WebWindow::on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  static_cast<WebWindow*>(data)->emit(event->in ? WindowEventKind::Focused
                                                : WindowEventKind::Unfocused);
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The event's own numbers are not passed on; whoever listens asks the window for its geometry.
  if (self->on_screen_) self->emit(WindowEventKind::GeometryChanged);
  return FALSE;
}

gboolean WebWindow::on_map_change(GtkWidget*, GdkEvent* event, gpointer data) {
  // While the window manager frames a window that is about to appear, its frame's place can read
  // as the screen's corner: geometry counts only from the moment the window is on screen.
  auto* self = static_cast<WebWindow*>(data);
  self->on_screen_ = event->type == GDK_MAP;
  // Configure events before this point were ignored, so the geometry the window appeared with is
  // reported here.
  if (self->on_screen_) self->emit(WindowEventKind::GeometryChanged);
  return FALSE;
}

// Returning TRUE tells WebKit the decision has been made here, FALSE leaves it to WebKit's
// default.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = uri_of(webkit_navigation_action_get_request(action));
      // Told first and whatever the answer will be, because the question alone may mean an earlier
      // load was dropped; navigation_allowed() below then concerns the new one.
      self->downloads_->navigation_asked();
      if (asks_for_new_window(action)) {
        if (self->hooks_.new_window) no_throw([&] { self->hooks_.new_window(url); });
        // The view stays on its page whether or not a hook took the address.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Stands when no navigation hook is set.
      NavigationAnswer answer = NavigationAnswer::Allow;
      if (self->hooks_.navigation) no_throw([&] { answer = self->hooks_.navigation(url); });
      if (answer == NavigationAnswer::Refuse) {
        webkit_policy_decision_ignore(decision);
      } else {
        // Comes before the decision is used, so the load is already watched when the engine goes
        // ahead with it.
        self->downloads_->navigation_allowed(action);
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = uri_of(webkit_navigation_action_get_request(action));
      if (self->hooks_.new_window) no_throw([&] { self->hooks_.new_window(url); });
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // False leaves the decision open, and WebKit then shows the response as a page.
      return self->downloads_->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    default:
      return FALSE;
  }
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // A script's window.open arrives here without a policy decision before it (links with a target
  // were answered there). No window is ever created.
  auto* self = static_cast<WebWindow*>(data);
  std::string url = uri_of(webkit_navigation_action_get_request(action));
  if (self->hooks_.new_window) no_throw([&] { self->hooks_.new_window(url); });
  // With no view returned, the script's window.open gives null.
  return nullptr;
}

// Reports a page's start at commit, when its address is settled, not when the load begins.
// committed_ links the events: a refused connection goes from started to finished with the flag
// still false, so the hook hears nothing.
void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->committed_ = false;
      self->downloads_->load_changed(event);
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->committed_ = true;
      // The downloads and the retry are brought up to date before the hook runs, since the hook
      // may ask for another navigation.
      self->downloads_->load_changed(event);
      self->cut_load_retry_.committed();
      if (self->hooks_.page_load) {
        no_throw([&] { self->hooks_.page_load(url, PageLoadEvent::Started); });
      }
      break;
    case WEBKIT_LOAD_FINISHED:
      // A load that failed before it was committed is not reported.
      if (self->committed_ && self->hooks_.page_load) {
        no_throw([&] { self->hooks_.page_load(url, PageLoadEvent::Finished); });
      }
      self->committed_ = false;
      break;
    default:
      break;
  }
}

gboolean WebWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The retry gets the first say. If it takes the failure, TRUE keeps WebKit from showing its
  // error page and the downloads are not told.
  if (self->cut_load_retry_.failed(view, uri, error)) return TRUE;
  self->downloads_->load_failed(uri, error);
  // Lets WebKit go on with its own handling of the failure, its error page included.
  return FALSE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (self->ending_page_process_ || !self->hooks_.page_process_ended) return;
  // Stands for any reason other than the two tested below.
  PageProcessEnd end = PageProcessEnd::Crashed;
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = PageProcessEnd::OverMemoryBound;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = PageProcessEnd::Ended;
  no_throw([&] { self->hooks_.page_process_ended(end); });
}

void WebWindow::on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The notification carries no value, so the new state is read from the view.
  const bool responsive = webkit_web_view_get_is_web_process_responsive(view);
  if (self->hooks_.responsiveness_changed) {
    no_throw([&] { self->hooks_.responsiveness_changed(responsive); });
  }
}

}  // namespace tidewell::shell::gtk
