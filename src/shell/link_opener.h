// The link opener: hands a URL to the desktop's default handler for its scheme and shows a file in
// the file manager. Reachable from any thread through the application handle's state store.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace tidewell::shell {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Launches the default handler for the URL's scheme with the URL's full text and does not wait
  // for it.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // Shows the folder holding `path` with the item selected; falls back to opening the folder.
  virtual std::expected<void, std::string> reveal_item(const std::filesystem::path& path) = 0;
  // Shows several items at once: the folder of the first with every one of them selected. Items
  // that no longer exist are left out; an error when none is left.
  virtual std::expected<void, std::string> reveal_items(
      const std::vector<std::filesystem::path>& paths) = 0;
};

// The facility: puts `opener` into the state store when the application starts.
std::unique_ptr<Facility> make_link_opener_facility(std::shared_ptr<LinkOpener> opener);

// The opener the facility registered, or null when there is none.
std::shared_ptr<LinkOpener> link_opener(const AppHandle& app);

}  // namespace tidewell::shell
