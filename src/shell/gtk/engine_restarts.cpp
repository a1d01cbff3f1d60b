#include "shell/gtk/engine_restarts.h"

#include <cstring>

namespace tidewell::shell::gtk {
namespace {

// The engine reports a load its network process dropped as its own internal error (WebKit's
// API::Error::General::Internal), a domain without a public quark.
constexpr const char* ENGINE_ERROR_DOMAIN = "WebKitErrorDomain";
constexpr int ENGINE_INTERNAL_ERROR = 300;

}  // namespace

bool is_lost_network_process(const GError* error) {
  return error && error->code == ENGINE_INTERNAL_ERROR &&
         std::strcmp(g_quark_to_string(error->domain), ENGINE_ERROR_DOMAIN) == 0;
}

bool CutLoadRetry::failed(WebKitWebView* view, const char* uri, const GError* error) {
  if (!uri || !is_lost_network_process(error) || retried_ == uri) return false;
  retried_ = uri;
  webkit_web_view_load_uri(view, uri);
  return true;
}

void reload_in_new_process(WebKitWebView* view, bool& ending) {
  ending = true;
  webkit_web_view_terminate_web_process(view);
  ending = false;
  webkit_web_view_reload(view);
}

}  // namespace tidewell::shell::gtk
