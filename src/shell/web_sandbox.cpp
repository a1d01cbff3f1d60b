/*
 * Builds the command line of the bubblewrap trial run and puts its outcome into words. The command
 * serves SandboxProbe::start, and the folder taken from a bus address fits its setup. The probe's
 * answer then becomes either nothing, meaning the sandbox works, or a reason that is worked into
 * one line of text. No process is started and no state is kept here.
 */
#include "shell/web_sandbox.h"

#include <cstring>
#include <string_view>

namespace tidewell::shell {

// bubblewrap carries out its mounts in the order of the arguments. The tmpfs on /tmp therefore has
// to come before the runtime and bus folders, or it would hide one that lies under /tmp.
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
  // The "-try" binds skip a source that does not exist, such as /lib64 on some systems. The proxy
  // is bound without it, so a missing proxy fails the probe.
  command.insert(command.end(), {
      "--symlink", "../run", "/var/run",
      "--symlink", "../tmp", "/var/tmp",
      "--ro-bind-try", "/lib", "/lib",
      "--ro-bind-try", "/usr/lib", "/usr/lib",
      "--ro-bind-try", "/lib64", "/lib64",
      "--ro-bind-try", "/usr/lib64", "/usr/lib64",
      "--ro-bind", setup.dbus_proxy, setup.dbus_proxy,
  });
  // clang-format on
  // A session bus whose socket's folder is gone (a stale address) makes the engine's proxy fail.
  if (!setup.session_bus_folder.empty()) {
    command.insert(command.end(), {"--bind", setup.session_bus_folder, setup.session_bus_folder});
  }
  command.insert(command.end(), {"--", setup.dbus_proxy, "--version"});
  return command;
}

std::optional<std::string> bus_socket_folder(const char* address) {
  if (!address) return std::nullopt;
  const std::string_view text(address);
  constexpr std::string_view PATH_KEY = "unix:path=";
  // The address may list several transports separated by ';'; keys within one by ','.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    if (entry.starts_with(PATH_KEY)) {
      std::string_view path = entry.substr(PATH_KEY.size());
      path = path.substr(0, path.find(','));
      const std::size_t slash = path.rfind('/');
      if (slash == std::string_view::npos) return std::nullopt;
      // A socket directly under the root, "/bus", gives "/" and not an empty string, which the
      // probe's setup reads as no bus folder.
      return std::string(slash == 0 ? "/" : path.substr(0, slash));
    }
    start = end + 1;
  }
  return std::nullopt;
}

namespace {

// The last non-empty line, without control characters, short enough for one line of a terminal.
std::string last_line(const std::string& text) {
  constexpr std::size_t MAX_CHARS = 200;
  std::size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  // In "a\nb\n" `end` is 2, the "b"; the search back finds the newline at 1, so the line starts at
  // 2.
  std::size_t begin = text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::string line;
  for (char c : text.substr(begin, end + 1 - begin)) {
    // Where char is signed, bytes of UTF-8 text from 0x80 up are negative; without the cast they
    // would be dropped as control characters.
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
      // Here `status` is an errno, not an exit status or a signal, so it is turned into the
      // system's text.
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
