// What the window does about the web engine's own processes ending under it: the network process
// (a load under way fails with the engine's "internal error") and a page process ended on purpose.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// The error a load under way gets when the network process ends: the engine starts a new one for
// the next load.
bool is_lost_network_process(const GError* error);

// A main-frame load cut by the network process's end is loaded again, once per address.
class CutLoadRetry {
 public:
  // The main frame's load of `uri` failed with `error`: true when it has been started again (the
  // engine's error page is then not shown).
  bool failed(WebKitWebView* view, const char* uri, const GError* error);
  // A load was committed: the next cut load may be retried again.
  void committed() { retried_.clear(); }

 private:
  std::string retried_;
};

// Ends the view's page process and reloads the page in a new one. While it runs, `ending` is true,
// so that the end it causes can be told from any other.
void reload_in_new_process(WebKitWebView* view, bool& ending);

}  // namespace tidewell::shell::gtk
