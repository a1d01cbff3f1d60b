// libFuzzer target: arbitrary bytes as the update manifest, then the choice of a release for this
// build. A release chosen must be newer than the running version and come from the manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidewell::updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = parse_manifest(text);
  if (!manifest) return 0;
  static const auto keys = platform_keys(build_target());
  static const auto running = parse_semver("1.2.3");
  const auto chosen = choose_release(*manifest, *running, keys);
  if (!chosen || !*chosen) return 0;
  const auto& release = **chosen;
  const auto version = parse_semver(release.version);
  if (!version || compare_versions(*version, *running) <= 0) std::abort();
  if (release.platform_key) {
    if (!manifest->platforms || !manifest->platforms->contains(*release.platform_key)) std::abort();
  } else if (!manifest->entry) {
    std::abort();
  }
  return 0;
}
