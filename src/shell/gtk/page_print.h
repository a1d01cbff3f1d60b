// Printing the window's page from the menu's Print… (Ctrl+P): the GTK print dialog, as a page's
// own window.print() opens it.
#pragma once

#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// Opens the print dialog for the page the view shows, over the view's window. The dialog runs
// once the current event is over, so a menu or key handler returns first.
void print_page(WebKitWebView* view);

}  // namespace tidewell::shell::gtk
