// The window follows the desktop's light or dark style: the desktop portal's appearance setting,
// read once the portal is on the session bus and followed while it changes. Dark asks the theme
// for its dark variant, which the window's own parts and the pages' prefers-color-scheme follow.
#pragma once

#include <chrono>
#include <functional>

namespace tidewell::shell::gtk {

// The longest a window's first showing waits for the desktop's answer.
constexpr std::chrono::milliseconds DESKTOP_STYLE_WAIT{250};

// Starts following the desktop's style; main thread, once, after the toolkit has started. Nothing
// here blocks: without a session bus or a portal the window looks as it did, and nothing is said.
void follow_desktop_style();

// Main thread: runs `task` once the desktop's style is applied (at once when it is, or when it
// was never asked for), or after DESKTOP_STYLE_WAIT at the latest. Tasks run in the order given.
void when_desktop_style_known(std::function<void()> task);

}  // namespace tidewell::shell::gtk
