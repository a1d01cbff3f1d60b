#include "shell/page_channel.h"

#include "shell/permissions.h"

namespace tidewell::shell {

std::string frame_marker_script() {
  // The wrapper sits on the handler's prototype: WebKit may drop a handler object that no page
  // script holds and hand out a fresh one, which would lose a wrapper set on the object itself.
  // Everything it uses is taken before any page script runs, so that a later global named
  // `location` or a replaced JSON.stringify or Promise.prototype.then does not change what is sent.
  // The message travels as JSON text: a value JSON cannot hold (undefined, a BigInt, a cycle,
  // nesting too deep) is left out and answered as malformed, rather than lost on the way by
  // WebKit's own copy with the promise left pending. WebKit rejects with an Error whose message is
  // the rejection text as a JSON string (rejection_wire_text); the page gets the text itself.
  return "(function () {"
         " var handlers = window.webkit && window.webkit.messageHandlers;"
         " var channel = handlers && handlers['" +
         std::string(PAGE_CHANNEL) +
         "'];"
         " if (!channel) return;"
         " var prototype = Object.getPrototypeOf(channel), post = prototype.postMessage;"
         " var here = window.location, stringify = JSON.stringify, parse = JSON.parse;"
         " var apply = Reflect.apply, then = Promise.prototype.then;"
         " var toText = function (error) {"
         " if (!(error instanceof Error)) throw error;"
         " var text = error.message, read;"
         " try { read = parse(text); } catch (e) {}"
         " if (typeof read === 'string') text = read;"
         " throw text; };"
         " Object.defineProperty(prototype, 'postMessage', {"
         " writable: true, enumerable: true, configurable: true,"
         " value: function postMessage(message) {"
         " var text; try { text = stringify(message); } catch (e) {}"
         " var answer = apply(post, this, [{ page: here.href, message: text }]);"
         " return apply(then, answer, [undefined, toText]); } });"
         "})();";
}

// The calling page's URL is what the frame script reports, and a page can forge that: it can post
// through the unwrapped function with any URL it likes. While the permission set grants nothing
// that costs nothing: a remote page claiming the site origin turns "not allowed by ACL" into "not
// found", and no claim reaches a command. A grant (see check_permission_set) would need the
// calling frame's real security origin, taken by the web process itself, for example from a
// web-process extension that stamps each message before it leaves the frame.
std::string answer_page_message(const PageChannel& channel, const nlohmann::json& envelope) {
  if (envelope.is_object()) {
    auto page = envelope.find("page");
    if (page != envelope.end() && page->is_string()) {
      auto text = envelope.find("message");
      auto message = text != envelope.end() && text->is_string()
                         ? nlohmann::json::parse(text->get_ref<const std::string&>(), nullptr,
                                                 /*allow_exceptions=*/false)
                         : nlohmann::json(nlohmann::json::value_t::discarded);
      return decide_call(caller_of(page->get_ref<const std::string&>(), channel.site_origin),
                         message);
    }
  }
  return decide_call(Caller::Remote, envelope);
}

std::string rejection_wire_text(std::string_view answer) {
  return nlohmann::json(std::string(answer))
      .dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json read_page_envelope(std::string_view json) {
  if (json.size() > MAX_PAGE_MESSAGE_BYTES) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
}

}  // namespace tidewell::shell
