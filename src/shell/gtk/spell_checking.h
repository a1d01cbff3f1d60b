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
// left out, each language once.
std::vector<std::string> spell_checking_languages(std::span<const char* const> locale_names);

// Turns spell checking on for every view of the context, in the locale's languages. A language
// without an installed dictionary is left out by WebKit.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace tidewell::shell::gtk
