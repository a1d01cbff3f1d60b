/*
 * Filters argument lists down to URLs of the wanted schemes, for this process's launch and for
 * each later hand-off. One shared DeepLinks record connects the guard's observer, which feeds it,
 * with the state store.
 */
#include "shell/deep_links.h"

#include <algorithm>

namespace tidewell::shell {

std::vector<url::Url> scheme_urls(std::span<const std::string> arguments,
                                  std::span<const std::string> schemes) {
  std::vector<url::Url> urls;
  // The min keeps subspan in range when the list is empty.
  for (const auto& argument : arguments.subspan(std::min<std::size_t>(1, arguments.size()))) {
    auto parsed = url::parse(argument);
    if (parsed && std::ranges::find(schemes, parsed->scheme()) != schemes.end()) {
      urls.push_back(std::move(*parsed));
    }
  }
  return urls;
}

// schemes_ is declared before launch_, so it is ready when scheme_urls reads it.
DeepLinks::DeepLinks(std::vector<std::string> schemes,
                     std::span<const std::string> launch_arguments)
    : schemes_(std::move(schemes)), launch_(scheme_urls(launch_arguments, schemes_)) {}

void DeepLinks::on_open_urls(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void DeepLinks::open(std::span<const std::string> arguments) {
  auto urls = scheme_urls(arguments, schemes_);
  if (urls.empty()) return;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs unlocked and may itself call on_open_urls.
    handler = handler_;
  }
  if (handler) handler(urls);
}

DeepLinkFacility::DeepLinkFacility(std::vector<std::string> schemes,
                                   std::span<const std::string> arguments,
                                   SingleInstanceGuard& guard)
    : links_(std::make_shared<DeepLinks>(std::move(schemes), arguments)) {
  // The lambda shares ownership, so the record does not depend on this facility's lifetime.
  guard.observe([links = links_](const Handoff& handoff) { links->open(handoff.arguments); });
}

void DeepLinkFacility::on_setup(const AppHandle& app) {
  app.state().manage(links_);
}

}  // namespace tidewell::shell
