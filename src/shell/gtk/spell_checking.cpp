#include "shell/gtk/spell_checking.h"

#include <algorithm>
#include <string_view>

namespace tidewell::shell::gtk {

std::vector<std::string> spell_checking_languages(std::span<const char* const> locale_names) {
  std::vector<std::string> languages;
  for (const char* name : locale_names) {
    if (!name) continue;
    std::string_view language(name);
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    if (std::ranges::find(languages, language) == languages.end()) {
      languages.emplace_back(language);
    }
  }
  return languages;
}

void enable_spell_checking(WebKitWebContext* context) {
  const gchar* const* names = g_get_language_names();
  std::size_t count = 0;
  while (names[count]) ++count;
  std::vector<std::string> languages = spell_checking_languages({names, count});
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  if (languages.empty()) return;  // WebKit's own default
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

}  // namespace tidewell::shell::gtk
