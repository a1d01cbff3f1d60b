// The embedded web view: its hooks, the scripts injected into its pages, and what the core may ask
// of it.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tidewell::shell {

enum class NavigationAnswer { Allow, Refuse };

enum class PageLoadEvent {
  Started,   // the load has been committed: the new page's content has begun to arrive
  Finished,  // a committed load has finished
};

struct DownloadRequested {
  std::string url;
  std::string destination;  // proposed path; the hook may replace it
};
struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;  // final path, when the web view reports one
  bool success = false;
};

// Why the page's process ended. The next load starts a new one.
enum class PageProcessEnd {
  Crashed,          // it died: a fault of its own, or a signal from outside
  OverMemoryBound,  // the engine ended it for going over its memory bound
  Ended,            // ended on request (the not-responding bar's Stop)
};

// Hooks run on the main thread. A hook left empty falls back to the default named beside it.
struct WebViewHooks {
  // Every load of the main frame and of sub-frames. Default: allow.
  std::function<NavigationAnswer(const std::string& url)> navigation;
  // A page asks for a new window (target "_blank", window.open, a link clicked with Ctrl or Shift
  // held or with the middle button). The new window is always refused and nothing loads in this
  // one; the hook only observes the request.
  std::function<void(const std::string& url)> new_window;
  // Top-level page loads only.
  std::function<void(const std::string& url, PageLoadEvent event)> page_load;
  // Downloads are always allowed; "requested" may change the destination.
  std::function<void(DownloadRequested& request)> download_requested;
  std::function<void(const DownloadFinished& finished)> download_finished;
  // The page's process ended; the view keeps its last picture until something loads. Default:
  // nothing.
  std::function<void(PageProcessEnd reason)> page_process_ended;
  // The page's process stopped answering the engine, or answers again. Default: nothing.
  std::function<void(bool responsive)> responsiveness_changed;
};

// A script added to every document of the main frame at document start, before the page's own
// scripts; frames inside the page do not get it.
struct InitScript {
  std::string source;
};

using ScriptResult = std::expected<std::string, std::string>;  // JSON of the value, or an error

// Web-view requests. Callable from any thread: the backend carries them out on the main thread.
// Errors are not reported except through a script's result callback.
class WebView {
 public:
  virtual ~WebView() = default;
  // The URL the web view shows now (blocking hop to the main thread when called elsewhere).
  virtual std::string current_url() const = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void reload() = 0;
  // Ends the page's process, whatever it is doing, and loads the page again in a new one: the
  // reload of a page that no longer answers. The end is not reported to the page_process_ended
  // hook.
  virtual void reload_in_new_process() { reload(); }
  virtual void evaluate_script(const std::string& source,
                               std::function<void(ScriptResult)> on_result = {}) = 0;
  virtual void set_zoom(double factor) = 0;
};

}  // namespace tidewell::shell
