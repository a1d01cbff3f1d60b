// Downloads of a web view, and the link loads of its main frame that may still turn out to be
// downloads.
//
// A link's load is provisional until its response arrives, and only the response says whether it
// is a page or a download. WebKit keeps one navigation per frame: the next one to begin stops the
// frame's pending navigation before the window is asked about the new one.
// - A navigation the window allowed whose answer has not yet reached the page's process is dropped
//   without a word (its request never goes out, no load event follows).
// - One under way is stopped, and so is one whose response the window has already chosen to save
//   while that choice is still on its way to the page's process: the download never starts.
// So a load that may be a download is watched from the moment it is allowed until it is a page, a
// download of its own or over:
// - one dropped before its request went out is asked for as a download of its own, kept only if
//   its response is one the window saves (the server sees it once);
// - one stopped after its request went out, or whose answer to save it was dropped, is asked for
//   again the same way: the engine threw its first response away;
// - the window's own navigations (deep links, redirects, reloads) wait until no watched load of the
//   page can be stopped by them, so they never cause either. A load the window started itself holds
//   none of them: the window's next navigation replaces it, as a new address typed in a browser
//   replaces a load still under way (the site's first page when the offline page follows).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "shell/webview.h"

namespace tidewell::shell::gtk {

// Whether the window saves `response` rather than showing it: an attachment, or a type it cannot
// show (`type_shown` says whether it can).
bool saved_not_shown(WebKitURIResponse* response, bool type_shown);

class WebDownloads {
 public:
  // `view` and `context` outlive this object; `hooks` are the window's download hooks.
  WebDownloads(WebKitWebView* view, WebKitWebContext* context, const WebViewHooks& hooks);
  ~WebDownloads();
  WebDownloads(const WebDownloads&) = delete;
  WebDownloads& operator=(const WebDownloads&) = delete;

  // The view asks about a navigation (any frame, whatever the answer): it may have dropped an
  // allowed one that had not started yet.
  void navigation_asked();
  // The window allows `action`; a GET that may be answered with a file is watched until it is a
  // page, a download of its own or over.
  void navigation_allowed(WebKitNavigationAction* action);
  // The response policy: true when the response is saved as a download (the decision is made).
  bool decide_response(WebKitResponsePolicyDecision* decision);
  // The main frame's load events and failures.
  void load_changed(WebKitLoadEvent event);
  void load_failed(const char* uri, const GError* error);

  // Runs `navigation` (one of the window's own) now, or once no watched load can be stopped by it.
  void when_settled(std::function<void()> navigation);
  // Loads `uri` (an address as the WHATWG URL standard writes it, as the engine does) in the view
  // as one of the window's own: once allowed, it is followed but holds none of the window's own.
  void load_own(const std::string& uri);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tidewell::shell::gtk
