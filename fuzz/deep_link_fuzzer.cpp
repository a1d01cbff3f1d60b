// libFuzzer target: arbitrary bytes as a launch's arguments (split at zero bytes, as a hand-off
// carries them), through the deep-link filter to the main window's action. A callback page must
// always be the site's own callback path, and an action is only ever taken for our scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/deep_link_plan.h"
#include "shell/deep_links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string scheme = "tidewell-desktop";
  static const std::vector<std::string> schemes = {scheme, "tidewell-other"};
  static const auto site = tidewell::url::parse("https://tidewell.com/app/");
  static const std::string callback_page = "https://tidewell.com/callback?";

  std::vector<std::string> arguments = {"tidewell"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const auto urls = tidewell::shell::scheme_urls(arguments, schemes);
  const auto action = tidewell::plan_deep_links(urls, scheme, *site);
  if (action.navigate_to) {
    if (!action.show_window || !action.navigate_to->starts_with(callback_page)) std::abort();
    const auto page = tidewell::url::parse(*action.navigate_to);
    if (!page || !tidewell::url::same_origin(page->origin(), site->origin()) ||
        page->pathname() != "/callback") {
      std::abort();
    }
  }
  bool ours = false;
  for (const auto& link : urls) ours = ours || link.scheme() == scheme;
  if (action.show_window && !ours) std::abort();
  return 0;
}
