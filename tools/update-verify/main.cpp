// tidewell-update-verify: checks an update archive exactly as the application does, and tells the
// publishing script what this build calls its platform.
//
//   tidewell-update-verify ARCHIVE SIGNATURE_TEXT PUBLIC_KEY VERSION
//   tidewell-update-verify --platform-keys
//   tidewell-update-verify --normalise-version VERSION
//
// Exit 0 on success, 1 on failure with a one-line reason on standard error, 2 on misuse.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/manifest.h"
#include "updates/minisign.h"
#include "updates/semver.h"

namespace {

namespace updates = tidewell::updates;

std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);  // fails for folders too
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return std::nullopt;
  }
  return bytes;
}

int fail(const std::string& reason) {
  std::fprintf(stderr, "%s\n", reason.c_str());
  return 1;
}

int usage() {
  std::fputs(
      "usage: tidewell-update-verify ARCHIVE SIGNATURE_TEXT PUBLIC_KEY VERSION\n"
      "       tidewell-update-verify --platform-keys\n"
      "       tidewell-update-verify --normalise-version VERSION\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--platform-keys") {
    for (const auto& key : updates::platform_keys(updates::build_target())) {
      std::printf("%s\n", key.c_str());
    }
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--normalise-version") {
    const auto version = updates::parse_semver_ignoring_v(argv[2]);
    if (!version) return fail(std::string("not a semantic version: ") + argv[2]);
    std::printf("%s\n", updates::to_string(*version).c_str());
    return 0;
  }
  if (argc != 5) return usage();
  const auto archive = read_file(argv[1]);
  if (!archive) return fail(std::string("cannot read ") + argv[1]);
  const auto verified = updates::verify_archive(*archive, argv[2], argv[3], argv[4]);
  if (!verified) return fail(verified.error().message);
  return 0;
}
