// The page-to-native message channel. A page calls
//   window.webkit.messageHandlers.tidewell.postMessage({cmd: NAME, args: {...}})
// and gets a promise that the native side settles. Every page of every frame has it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace tidewell::shell {

inline constexpr std::string_view PAGE_CHANNEL = "tidewell";

// The longest message the channel reads, as JSON text. Real calls are a few hundred bytes; a
// bigger message is not parsed at all, so that no page can hold the window up with one.
inline constexpr std::size_t MAX_PAGE_MESSAGE_BYTES = 1 << 20;

// What a window's channel needs to judge a call.
struct PageChannel {
  // Pages of this origin are local. The default, an opaque origin, makes every page remote.
  url::Origin site_origin;
};

// Injected at document start into every frame, before the page's own scripts: wraps the channel's
// postMessage so that each message travels as {page: the calling frame's URL, message: the page's
// message as JSON text}. The native side cannot see which frame posted a message; this is how it
// learns.
std::string frame_marker_script();

// The text the page's promise is rejected with. `envelope` is what arrived on the channel: a
// message wrapped by the frame script, or anything else a page managed to post unwrapped, which is
// judged whole as a message from a remote page.
std::string answer_page_message(const PageChannel& channel, const nlohmann::json& envelope);

// The rejection text as WebKit carries it to the page: a C string, which would end at a zero byte
// of a command name quoted in it. It goes as a JSON string, which holds any text without one, and
// the frame script reads it back.
std::string rejection_wire_text(std::string_view answer);

// What arrived on the channel, as JSON text, read into the envelope for answer_page_message: a
// discarded value, answered as malformed, when it is not JSON or is longer than
// MAX_PAGE_MESSAGE_BYTES.
nlohmann::json read_page_envelope(std::string_view json);

}  // namespace tidewell::shell
