// A GTK window holding one WebKit web view.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.h"
#include "shell/gtk/dispatcher.h"
#include "shell/gtk/engine_restarts.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/web_downloads.h"

namespace tidewell::shell::gtk {

// Application-wide web settings chosen once, when the backend starts.
struct WebEnvironment {
  WebKitWebContext* context = nullptr;  // owned by the backend
  // The application menu each window carries above its web view; null for none.
  std::shared_ptr<const InstalledMenu> menu;
};

class WebWindow final : public Window,
                        public WebView,
                        public std::enable_shared_from_this<WebWindow> {
 public:
  static std::expected<std::shared_ptr<WebWindow>, std::string> create(
      const WindowDescription& description, WindowEventSink sink,
      std::shared_ptr<const Dispatcher> dispatcher, WebEnvironment environment);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Window
  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void minimize() override;
  void set_focus() override;
  void set_focus_with_token(const std::string& token) override;
  void close() override;
  WebView& webview() override { return *this; }
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_focused() const override;
  WindowGeometry inner_geometry() const override;
  int scale_factor() const override;
  PhysicalPosition outer_position() const override;
  PhysicalSize inner_size() const override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool position_known() const override;
  std::vector<PhysicalRect> monitors() const override;
  void set_outer_position(PhysicalPosition position) override;
  void set_inner_size(PhysicalSize size) override;
  void set_decorations(bool decorated) override;
  void maximize() override;
  void unmaximize() override;
  void set_fullscreen(bool fullscreen) override;

  // WebView
  std::string current_url() const override;
  void navigate(const std::string& url) override;
  void reload() override;
  void reload_in_new_process() override;
  void evaluate_script(const std::string& source,
                       std::function<void(ScriptResult)> on_result) override;
  void set_zoom(double factor) override;

 private:
  struct Private {};

 public:
  // Use create(); the tag keeps construction inside this class.
  WebWindow(Private, const WindowDescription& description, WindowEventSink sink,
            std::shared_ptr<const Dispatcher> dispatcher, WebEnvironment environment);

 private:
  void build(const WindowDescription& description);
  // Runs `f` with this window on the main thread, if the window still exists by then.
  void on_main(std::function<void(WebWindow&)> f);
  // The same for showing and hiding, which also wait for the desktop's style, so that the window's
  // first frame already has it; in the order they were asked.
  void on_main_when_styled(std::function<void(WebWindow&)> f);

  // GTK and WebKit signal handlers.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_map_change(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_responsiveness(WebKitWebView* view, GParamSpec*, gpointer self);

  void emit(WindowEventKind kind, bool* prevent_close = nullptr);

  std::string label_;
  WebViewHooks hooks_;
  WindowEventSink sink_;
  std::shared_ptr<const Dispatcher> dispatcher_;
  WebEnvironment environment_;
  GObjectPtr<GtkWidget> window_;   // our own reference; destroyed with this object
  WebKitWebView* view_ = nullptr;  // owned by window_
  bool destroyed_ = false;
  bool committed_ = false;  // the current top-level load has been committed
  bool minimized_ = false;
  bool fullscreen_ = false;
  bool on_screen_ = false;  // mapped by the window manager; geometry events count from here
  std::unique_ptr<WebDownloads> downloads_;  // made with the view
  CutLoadRetry cut_load_retry_;
  bool ending_page_process_ = false;  // the window ends its page's process itself
};

}  // namespace tidewell::shell::gtk
