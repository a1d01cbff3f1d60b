// Spell checking in the pages' text fields, in the user's languages, with suggestions in the
// context menu (WebKit's own, over Enchant and the installed dictionaries).
#pragma once

#include <span>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace tidewell::shell::gtk {

// The user's languages, most wanted first, from the locale's names as g_get_language_names()
// gives them ("de_DE.UTF-8", "de_DE", "de", "C"): codeset and modifier dropped, C and POSIX
// left out, each language once, and a bare language left out after one of its regional forms
// (loading a second, broader dictionary for it costs start-up time and memory for nothing).
std::vector<std::string> spell_checking_languages(std::span<const char* const> locale_names);

// The bare languages of `languages` ("en" for "en_GB"), each once: what to try when none of the
// regional forms has a dictionary installed.
std::vector<std::string> bare_languages(std::span<const std::string> languages);

// Turns spell checking on for the view's web context, in the locale's languages, once the view's
// first page has loaded: loading dictionaries takes the main thread for a while, and a text field
// is not typed into before then. A language without an installed dictionary is left out by
// WebKit.
void enable_spell_checking_after_first_load(WebKitWebView* view);

}  // namespace tidewell::shell::gtk
