// Downloads clicked in quick succession. A link's load is still provisional until its response
// arrives, and only the response says whether it is a page or a download; WebKit stops a
// provisional load as soon as the next navigation of the frame begins, before asking about that
// one. So a download link clicked shortly before another link (or before any other load of the
// window) was dropped without a word, never reaching the choice of a destination. Such a link is
// asked for again as a download of its own, and kept only if its response is one the window would
// have saved rather than shown.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// Whether the window saves `response` rather than showing it: an attachment, or a type it cannot
// show (`type_shown` says whether it can).
bool saved_not_shown(WebKitURIResponse* response, bool type_shown);

// The main frame's link loads that may still turn out to be downloads.
class SupersededLinks {
 public:
  // A navigation the window allowed: a link clicked with GET is remembered until its load ends.
  void allowed(WebKitNavigationAction* action);
  // The main frame's load was committed: nothing before it is pending any more.
  void committed() { pending_.clear(); }
  // The main frame's provisional load of `uri` failed: when it was the remembered link and was
  // cancelled, the link is asked for again as a download.
  void failed(WebKitWebView* view, const char* uri, const GError* error);

  // Whether `download` is such a second request whose response the window would have shown: a page
  // the user left for another, to be cancelled and forgotten.
  static bool unwanted(WebKitWebView* view, WebKitDownload* download);

 private:
  std::string pending_;
};

}  // namespace tidewell::shell::gtk
