// tidewell-update-helper TARGET VERSION SIGNATURE_TEXT < ARCHIVE
//
// The application runs this helper through pkexec when its folder may only be changed with
// administrator rights. It trusts nothing it is handed: the archive is verified against the key in
// this build's own configuration record, and TARGET must be a folder marked as the application's.
// Exit 0 when the release is installed, 1 when it is not, 2 on misuse. Silent, like the
// application.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "embedded_config.h"
#include "shell/config.h"
#include "shell/self_updater.h"

namespace {

namespace updates = tidewell::updates;

std::optional<std::vector<std::uint8_t>> read_archive(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || bytes.size() + got > updates::MAX_ARCHIVE_BYTES) return std::nullopt;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || argv[1][0] != '/') return 2;
  const auto config = tidewell::shell::parse_config(tidewell::EMBEDDED_CONFIG);
  if (!config) return 1;
  const auto archive = read_archive(STDIN_FILENO);
  if (!archive) return 1;
  tidewell::shell::SelfUpdaterOptions options;
  options.install_target = argv[1];
  options.install.privileged_command.clear();  // already privileged: no second prompt
  const tidewell::shell::SelfUpdater self_updater(*config, options);
  updates::UpdateDescriptor update;
  update.version = argv[2];
  update.signature = argv[3];
  return self_updater.install(update, *archive) ? 0 : 1;
}
