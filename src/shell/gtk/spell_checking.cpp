/*
 * Turns spell checking on once for a web context, when a view's first load finishes. The load
 * handler disconnects itself, the locale's names become a list of languages, and WebKit is asked
 * to load them. If it reports no dictionary at all, the same languages are tried again without
 * their regions.
 */
#include "shell/gtk/spell_checking.h"

#include <algorithm>
#include <string_view>

namespace tidewell::shell::gtk {
namespace {

constexpr const char* ENABLED_KEY = "tidewell-spell-checking";

std::string_view bare(std::string_view language) {
  // With no underscore, find gives npos and substr keeps the whole name: "de_DE" gives "de", and
  // "de" stays "de".
  return language.substr(0, language.find('_'));
}

void add_once(std::vector<std::string>& list, std::string_view language) {
  if (std::ranges::find(list, language) == list.end()) list.emplace_back(language);
}

// True when WebKit found a dictionary for at least one of them.
bool set_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  // Borrows the strings' characters, so `languages` must stay unchanged until the call below
  // returns; the closing null marks the list's end.
  std::vector<const gchar*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  return loaded && *loaded;
}

void enable_spell_checking(WebKitWebContext* context) {
  // The mark sits on the context, not the view: views sharing a context load the dictionaries
  // once.
  if (g_object_get_data(G_OBJECT(context), ENABLED_KEY)) return;
  g_object_set_data(G_OBJECT(context), ENABLED_KEY, GINT_TO_POINTER(1));
  const gchar* const* names = g_get_language_names();
  std::size_t count = 0;
  while (names[count]) ++count;
  std::vector<std::string> languages = spell_checking_languages({names, count});
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  if (languages.empty()) return;  // WebKit's own default
  if (!set_languages(context, languages)) set_languages(context, bare_languages(languages));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnecting first keeps later page loads of this view from coming here again.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  enable_spell_checking(webkit_web_view_get_context(view));
}

}  // namespace

std::vector<std::string> spell_checking_languages(std::span<const char* const> locale_names) {
  std::vector<std::string> languages;
  for (const char* name : locale_names) {
    if (!name) continue;
    std::string_view language(name);
    // "de_DE.UTF-8" and "de_DE@euro" both become "de_DE", so add_once keeps just one of them.
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    // Only earlier entries count, so order matters: "de" after "de_DE" is dropped, but "de" ahead
    // of "de_DE" leaves both in the list.
    const bool regional_before = language.find('_') == std::string_view::npos &&
                                 std::ranges::any_of(languages, [&](const std::string& earlier) {
                                   return bare(earlier) == language;
                                 });
    if (!regional_before) add_once(languages, language);
  }
  return languages;
}

std::vector<std::string> bare_languages(std::span<const std::string> languages) {
  std::vector<std::string> bares;
  for (const auto& language : languages) add_once(bares, bare(language));
  return bares;
}

void enable_spell_checking_after_first_load(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace tidewell::shell::gtk
