// The page channel on a WebKit web view: the message handler with reply and the frame script.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/page_channel.h"

namespace tidewell::shell::gtk {

// Gives every frame of the web views using `content` the channel, answered as `channel` says. Call
// before the view loads its first page.
void install_page_channel(WebKitUserContentManager* content, const PageChannel& channel);

}  // namespace tidewell::shell::gtk
