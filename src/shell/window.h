// Native windows built from the configuration's window entries, each holding one web view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/page_channel.h"
#include "shell/webview.h"

namespace tidewell::shell {

// Everything a window is created with: its entry plus the web view's additions.
struct WindowDescription {
  WindowEntry entry;
  std::string initial_url;  // absolute URL the web view starts loading
  std::vector<InitScript> init_scripts;
  WebViewHooks hooks;
  PageChannel page_channel;  // how calls from its pages are judged
};

enum class WindowEventKind {
  CloseRequested,
  Focused,
  Unfocused,
  GeometryChanged,  // moved or resized
  Destroyed,
};

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set by a handler to keep the window open.
  bool* prevent_close = nullptr;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Screen positions and sizes in physical (device) pixels: logical pixels times the scale factor.
struct PhysicalPosition {
  int x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  int width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PhysicalRect&) const = default;
};

// Window requests. Callable from any thread: the backend carries them out on the main thread and
// ignores their failures, as the core wants.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  // As set_focus(), vouched for by the activation token of the launch that asked for it (empty for
  // none): a compositor that guards the focus grants it only then.
  virtual void set_focus_with_token(const std::string& token) {
    (void)token;
    set_focus();
  }
  // Asks the window to close as its close button does; a window-event handler may prevent it.
  virtual void close() = 0;
  virtual WebView& webview() = 0;

  // State queries; blocking hop to the main thread when called elsewhere.
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual WindowGeometry inner_geometry() const = 0;
  virtual void minimize() = 0;

  // Placement, in physical pixels. The outer position is the frame's top-left corner; the inner
  // size is the content area's. Requests made on the main thread take effect at once, also on a
  // window that is not shown yet.
  virtual int scale_factor() const = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  // False on a display where a window can neither learn nor choose its place on the screen
  // (Wayland: the compositor places windows); outer_position() then means nothing.
  virtual bool position_known() const { return true; }
  // The attached monitors' areas in the screen's physical pixels.
  virtual std::vector<PhysicalRect> monitors() const = 0;
  virtual void set_outer_position(PhysicalPosition position) = 0;
  virtual void set_inner_size(PhysicalSize size) = 0;
  virtual void set_decorations(bool decorated) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
};

}  // namespace tidewell::shell
