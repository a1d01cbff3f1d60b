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
  // Asks the window to close as its close button does; a window-event handler may prevent it.
  virtual void close() = 0;
  virtual WebView& webview() = 0;

  // State queries; blocking hop to the main thread when called elsewhere.
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual WindowGeometry inner_geometry() const = 0;
  virtual void minimize() = 0;
};

}  // namespace tidewell::shell
