#include "shell/gtk/page_channel.h"

#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/permissions.h"

namespace tidewell::shell::gtk {
namespace {

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  std::string answer(MALFORMED_CALL);
  no_throw([&] {
    // The frame script sends JSON-ready envelopes; a value posted past it that JSON cannot hold
    // (undefined, a BigInt, a cycle) gives no text and counts as malformed, and the exception it
    // raised is dropped with it.
    GCharPtr json(jsc_value_to_json(value, 0));
    jsc_context_clear_exception(jsc_value_get_context(value));
    auto envelope = nlohmann::json::parse(json ? json.get() : "", nullptr, false);
    answer = answer_page_message(*static_cast<const PageChannel*>(data), envelope);
  });
  webkit_script_message_reply_return_error_message(reply, answer.c_str());
  return TRUE;
}

}  // namespace

void install_page_channel(WebKitUserContentManager* content, const PageChannel& channel) {
  // A handler registered on the content manager is there in every frame of every page, sub-frames
  // of any origin included; the frame script tells the calls apart.
  std::string signal = "script-message-with-reply-received::" + std::string(PAGE_CHANNEL);
  g_signal_connect_data(
      content, signal.c_str(), G_CALLBACK(on_page_message), Boxed<PageChannel>::release(channel),
      [](gpointer data, GClosure*) { Boxed<PageChannel>::destroy(data); }, GConnectFlags(0));
  std::string name(PAGE_CHANNEL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name.c_str(),
                                                                         nullptr);

  std::string source = frame_marker_script();
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace tidewell::shell::gtk
