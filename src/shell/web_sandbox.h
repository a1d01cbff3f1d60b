// The web engine's sandbox for page processes, and the probe that tells whether it can start here.
// The engine confines each page process with bubblewrap and runs its D-Bus proxy under bubblewrap
// too; when either cannot start (no bubblewrap, no namespaces, a runtime folder it cannot map), the
// engine aborts the whole application. So before asking for the sandbox the application runs
// bubblewrap once the same way, on the D-Bus proxy, and runs unconfined when that fails. POSIX
// only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tidewell::shell {

// The engine's own paths: it runs these and no others.
inline constexpr const char* SANDBOX_BWRAP = "/usr/bin/bwrap";
inline constexpr const char* SANDBOX_DBUS_PROXY = "/usr/bin/xdg-dbus-proxy";

// A normal probe ends within a tenth of a second; one that takes this long would hang the engine.
inline constexpr std::chrono::milliseconds SANDBOX_PROBE_TIMEOUT{5000};

struct SandboxProbeSetup {
  std::string bwrap = SANDBOX_BWRAP;
  std::string dbus_proxy = SANDBOX_DBUS_PROXY;
  // The user's runtime folder as the engine takes it (GLib's), which it recreates inside.
  std::string runtime_folder;
  // The folder of the session bus's socket, which the engine binds for its D-Bus proxy; empty for
  // none (no session bus, or one on an abstract socket).
  std::string session_bus_folder;
};

// The folder holding the socket of a D-Bus address's first "unix:path=" entry, as the engine finds
// it; none for an address without one.
std::optional<std::string> bus_socket_folder(const char* address);

// bubblewrap with the namespaces and the layout the engine gives its processes, running the D-Bus
// proxy just far enough to print its version.
std::vector<std::string> sandbox_probe_command(const SandboxProbeSetup& setup);

// How the probe ended.
struct SandboxProbeAnswer {
  enum class Ending {
    Exited,      // `status` is the exit status
    Killed,      // `status` is the signal
    NotStarted,  // `status` is the errno of the start
    NoAnswer,    // still running at the deadline (then killed)
  };
  Ending ending = Ending::Exited;
  int status = 0;
  std::string error_output;  // what it wrote on standard error, at most a few KiB
};

// Why page processes must run unconfined, or none when the sandbox works.
std::optional<std::string> unconfined_reason(const SandboxProbeAnswer& answer,
                                             const std::string& bwrap = SANDBOX_BWRAP);

// The one line said on standard error when pages run unconfined.
std::string unconfined_line(const std::string& reason);

// The probe's process, started at once and read when the answer is needed. Killed and reaped if
// its answer is never asked for.
class SandboxProbe {
 public:
  static SandboxProbe start(const SandboxProbeSetup& setup);
  SandboxProbe(SandboxProbe&& other) noexcept;
  SandboxProbe& operator=(SandboxProbe&& other) noexcept;
  ~SandboxProbe();

  // Waits for the end (at most until `timeout` after the start) and says how it went.
  SandboxProbeAnswer answer(std::chrono::milliseconds timeout = SANDBOX_PROBE_TIMEOUT);

 private:
  SandboxProbe() = default;
  void stop();

  pid_t pid_ = -1;
  int error_output_ = -1;  // the read end of its standard error
  int start_errno_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace tidewell::shell
