#include "shell/web_sandbox.h"

#include <cstring>

namespace tidewell::shell {

std::vector<std::string> sandbox_probe_command(const SandboxProbeSetup& setup) {
  // clang-format off
  std::vector<std::string> command = {
      setup.bwrap,
      "--die-with-parent",
      "--unshare-pid", "--unshare-uts", "--unshare-net", "--unshare-ipc",
      "--ro-bind", "/etc", "/etc",
      "--dev", "/dev",
      "--proc", "/proc",
      "--tmpfs", "/tmp",
  };
  // The engine makes the runtime folder before these two links: one under /var/tmp or /var/run
  // makes bubblewrap fail there.
  if (!setup.runtime_folder.empty()) command.insert(command.end(), {"--dir", setup.runtime_folder});
  command.insert(command.end(), {
      "--symlink", "../run", "/var/run",
      "--symlink", "../tmp", "/var/tmp",
      "--ro-bind-try", "/lib", "/lib",
      "--ro-bind-try", "/usr/lib", "/usr/lib",
      "--ro-bind-try", "/lib64", "/lib64",
      "--ro-bind-try", "/usr/lib64", "/usr/lib64",
      "--ro-bind", setup.dbus_proxy, setup.dbus_proxy,
      "--", setup.dbus_proxy, "--version",
  });
  // clang-format on
  return command;
}

namespace {

// The last non-empty line, without control characters, short enough for one line of a terminal.
std::string last_line(const std::string& text) {
  constexpr std::size_t MAX_CHARS = 200;
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  std::size_t begin = text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string line;
  for (char c : text.substr(begin, end + 1 - begin)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) line += c;
  }
  if (line.size() > MAX_CHARS) line = line.substr(0, MAX_CHARS) + "...";
  return line;
}

}  // namespace

std::optional<std::string> unconfined_reason(const SandboxProbeAnswer& answer,
                                             const std::string& bwrap) {
  using Ending = SandboxProbeAnswer::Ending;
  std::string said = last_line(answer.error_output);
  std::string with_said = said.empty() ? "" : ": " + said;
  switch (answer.ending) {
    case Ending::Exited:
      if (answer.status == 0) return std::nullopt;
      return bwrap + " failed with status " + std::to_string(answer.status) + with_said;
    case Ending::Killed:
      return bwrap + " was killed by signal " + std::to_string(answer.status) + with_said;
    case Ending::NotStarted:
      return "cannot run " + bwrap + ": " + std::strerror(answer.status);
    case Ending::NoAnswer:
      return bwrap + " did not finish in time" + with_said;
  }
  return "unknown answer from " + bwrap;
}

std::string unconfined_line(const std::string& reason) {
  return "web content runs unconfined: " + reason;
}

}  // namespace tidewell::shell
