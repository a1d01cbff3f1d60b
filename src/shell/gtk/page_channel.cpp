#include "shell/gtk/page_channel.h"

#include <string>

#include "shell/gtk/gobject_ptr.h"
#include "shell/permissions.h"

namespace tidewell::shell::gtk {
namespace {

// JSON.stringify that gives up once the message is plainly longer than `limit` bytes: it counts
// the UTF-16 units of every key and text and one for any other value, which never exceeds the
// length of the JSON text, so a huge message costs no more than one of the limit. It runs in the
// native side's own context, where no page script has changed JSON.
constexpr const char* BOUNDED_STRINGIFY =
    "(function (value, limit) {"
    " var size = 0;"
    " return JSON.stringify(value, function (key, item) {"
    " size += key.length + (typeof item === 'string' ? item.length : 1);"
    " if (size > limit) throw new RangeError('message too long');"
    " return item; }); })";

// The JSON text of `value`, or null when JSON cannot hold it (undefined, a BigInt, a cycle) or it
// is longer than MAX_PAGE_MESSAGE_BYTES. The exception either raises is dropped with it.
GCharPtr message_json(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  GObjectPtr<JSCValue> stringify(jsc_context_evaluate(context, BOUNDED_STRINGIFY, -1));
  GObjectPtr<JSCValue> text(jsc_value_function_call(stringify.get(), JSC_TYPE_VALUE, value,
                                                    G_TYPE_DOUBLE, double(MAX_PAGE_MESSAGE_BYTES),
                                                    G_TYPE_NONE));
  jsc_context_clear_exception(context);
  if (!text || !jsc_value_is_string(text.get())) return nullptr;
  return GCharPtr(jsc_value_to_string(text.get()));
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  std::string answer(MALFORMED_CALL);
  no_throw([&] {
    // The frame script sends JSON-ready envelopes; a value posted past it that JSON cannot hold,
    // or one too long to read, counts as malformed.
    GCharPtr json = message_json(value);
    answer = answer_page_message(*static_cast<const PageChannel*>(data),
                                 read_page_envelope(json ? json.get() : ""));
  });
  webkit_script_message_reply_return_error_message(reply, rejection_wire_text(answer).c_str());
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
