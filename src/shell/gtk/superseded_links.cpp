/*
 * Remembers the address of the latest clicked GET link and, if that load is cancelled, requests it
 * again as a marked download. Once that download has its response, the mark lets unwanted() tell a
 * file to keep from a page to drop. One address is held at a time, so a newer link replaces it.
 */
#include "shell/gtk/superseded_links.h"

#include "shell/gtk/gobject_ptr.h"

namespace tidewell::shell::gtk {
namespace {

constexpr const char* SECOND_REQUEST_KEY = "tidewell-superseded-link";

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
  // Compares ten characters, ignoring case, so "Attachment; filename=a.pdf" counts and "inline"
  // does not.
  return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

}  // namespace

bool saved_not_shown(WebKitURIResponse* response, bool type_shown) {
  return !type_shown || is_attachment(response);
}

void SupersededLinks::allowed(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Asking again is safe only for a plain GET: a form's POST is never sent twice.
  const bool get = !method || g_ascii_strcasecmp(method, "GET") == 0;
  // Other navigations leave pending_ alone, as one of them may be what cancels the remembered
  // link.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      get && uri) {
    pending_ = uri;
  }
}

void SupersededLinks::failed(WebKitWebView* view, const char* uri, const GError* error) {
  const bool cancelled =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  // Compared before the clear below, which forgets the link after any failure, whatever its
  // address or cause.
  const bool remembered = uri && !pending_.empty() && pending_ == uri;
  pending_.clear();
  if (!cancelled || !remembered) return;
  GObjectPtr<WebKitDownload> download(webkit_web_view_download_uri(view, uri));
  if (download) g_object_set_data(G_OBJECT(download.get()), SECOND_REQUEST_KEY, GINT_TO_POINTER(1));
}

bool SupersededLinks::unwanted(WebKitWebView* view, WebKitDownload* download) {
  // Downloads without the mark, such as those the user asked for directly, are never unwanted.
  if (!g_object_get_data(G_OBJECT(download), SECOND_REQUEST_KEY)) return false;
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response) return true;
  const char* type = webkit_uri_response_get_mime_type(response);
  // A missing type counts as one the view cannot show, so that download is kept.
  return !saved_not_shown(response, type && webkit_web_view_can_show_mime_type(view, type));
}

}  // namespace tidewell::shell::gtk
