// Printing the window's page from the menu's Print… (Ctrl+P): the GTK print dialog, as a page's
// own window.print() opens it. Printing to a file proposes the page's title as the file's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// Opens the print dialog for the page the view shows, over the view's window. The dialog runs
// once the current event is over, so a menu or key handler returns first.
void print_page(WebKitWebView* view);

// Gives the dialogs of the page's own window.print() the page's title as the file name too.
void name_print_files_after_the_page(WebKitWebView* view);

// The file name (without extension) proposed for printing a page with this title: the title with
// its spaces trimmed, each "/" turned into "-" and each control character into a space; none for a
// title left empty.
std::optional<std::string> print_file_name(std::string_view title);

}  // namespace tidewell::shell::gtk
