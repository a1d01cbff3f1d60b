/*
 * Builds a private Wayland desktop step by step and drives it over D-Bus. The constructor saves
 * the environment, makes a runtime folder, then starts the bus, the compositor and a
 * remote-desktop session, each step using what the one before it left behind; clean_up undoes
 * them, also after a failure halfway. Keys travel as D-Bus calls to that session. TokenWindow runs
 * a separate program and a reader thread that turns its output lines into state under a mutex, so
 * mint_token types through the display and then waits for the reader.
 */
#include "mutter_display.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "app_driver.h"
#include "desktop_stand_ins.h"

namespace tidewell::testing {
namespace {

using shell::gtk::GErrorPtr;

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* REMOTE_DESKTOP_NAME = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* REMOTE_DESKTOP_PATH = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* REMOTE_DESKTOP_INTERFACE = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session";

// Waits until the process has ended, so what it used can be removed afterwards. Resetting the pid
// makes a second call do nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Spawns `argv` with its output to /dev/null, or its standard output into `*out_fd`.
pid_t spawn(const std::vector<std::string>& argv, int* out_fd = nullptr) {
  // The pointers refer to the strings in `argv`, which must stay unchanged until the spawn call
  // returns.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GPid pid = -1;
  GError* raw = nullptr;
  // The child is left unreaped so that stop() can wait for it. GLib does not accept a pipe for
  // standard output together with the flag that discards it, so that flag is set only without
  // `out_fd`.
  auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                           G_SPAWN_STDERR_TO_DEV_NULL | (out_fd ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL));
  bool spawned = g_spawn_async_with_pipes(nullptr, args.data(), nullptr, flags, nullptr, nullptr,
                                          &pid, nullptr, out_fd, nullptr, &raw);
  GErrorPtr error(raw);
  if (!spawned) throw std::runtime_error(argv[0] + ": " + (error ? error->message : "no start"));
  return pid;
}

// Reads byte by byte so that nothing past the newline is taken from the next call. An empty line
// and the end of the stream both give "".
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

MutterDisplay::MutterDisplay() {
  for (const char* name : {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "GDK_BACKEND", "DISPLAY"}) {
    const char* value = std::getenv(name);
    // An unset variable is kept apart from an empty one, so that clean_up can unset it again.
    saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // mkdtemp replaces the X's in place, so `templ` holds the real folder name afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "tidewell-wl-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  runtime_dir_ = templ;
  ::chmod(runtime_dir_.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  // Nothing of ours may need an X display here.
  ::unsetenv("DISPLAY");
  // The destructor does not run when a constructor throws, so whatever has been started must be
  // stopped here.
  try {
    start_bus();
    start_mutter();
    hold_keyboard();
  } catch (...) {
    clean_up();
    throw;
  }
  ::setenv("GDK_BACKEND", "wayland", 1);
}

// A bus of this display's own: mutter's remote-desktop name is then ours alone, whatever other
// tests run beside this one on the suite's session bus.
void MutterDisplay::start_bus() {
  // The bus has to exist first: the address read below is the one in the environment once this
  // object is built.
  session_bus_.emplace();
  GError* raw = nullptr;
  bus_.reset(g_dbus_connection_new_for_address_sync(
      std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  GErrorPtr error(raw);
  if (!bus_) throw std::runtime_error("cannot connect to the test bus");
}

void MutterDisplay::start_mutter() {
  const std::string name = "tidewell-wayland-" + std::to_string(::getpid());
  std::vector<std::string> argv = {
      "mutter",    "--wayland",         "--headless", "--no-x11", "--virtual-monitor",
      "1920x1080", "--wayland-display", name};
  // TIDEWELL_TEST_MUTTER_LOG=FILE keeps what mutter says, for looking into a failure.
  if (const char* log = std::getenv("TIDEWELL_TEST_MUTTER_LOG")) {
    // The shell takes the first argument after the script, the log file, as $0 and the rest as
    // "$@". With exec the shell becomes mutter, so the pid kept in mutter_ is the one that stop()
    // must signal.
    argv = {"sh",
            "-c",
            "exec \"$@\" >>\"$0\" 2>&1",
            log,
            "mutter",
            "--wayland",
            "--headless",
            "--no-x11",
            "--virtual-monitor",
            "1920x1080",
            "--wayland-display",
            name};
  }
  mutter_ = spawn(argv);
  const auto socket = std::filesystem::path(runtime_dir_) / name;
  // Ready once it listens for clients and has published its remote-desktop service.
  bool ready = wait_until(
      [&] {
        if (!std::filesystem::exists(socket)) return false;
        // While nobody owns the name the call fails and gives null, which only means another try.
        VariantPtr owner(g_dbus_connection_call_sync(
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", REMOTE_DESKTOP_NAME), G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        if (!owner) return false;
        const char* unique = nullptr;
        g_variant_get(owner.get(), "(&s)", &unique);
        // "&s" lends a pointer into the reply, so the name is copied before the reply is freed.
        // Later calls go to this unique name.
        remote_desktop_ = unique;
        return true;
      },
      std::chrono::seconds(60));
  if (!ready) throw std::runtime_error("mutter did not start");
  ::setenv("WAYLAND_DISPLAY", name.c_str(), 1);
}

void MutterDisplay::hold_keyboard() {
  // Turns a failed call into an exception that names the method, which the constructor's catch
  // then cleans up after.
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* parameters,
                  const GVariantType* reply) {
    GError* raw = nullptr;
    VariantPtr result(g_dbus_connection_call_sync(bus_.get(), remote_desktop_.c_str(), path,
                                                  interface, method, parameters, reply,
                                                  G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &raw));
    GErrorPtr error(raw);
    if (!result) {
      throw std::runtime_error(std::string(method) + ": " + (error ? error->message : "failed"));
    }
    return result;
  };
  // The session, and with it the virtual keyboard, lives as long as this connection.
  auto created = call(REMOTE_DESKTOP_PATH, REMOTE_DESKTOP_INTERFACE, "CreateSession", nullptr,
                      G_VARIANT_TYPE("(o)"));
  const char* path = nullptr;
  g_variant_get(created.get(), "(&o)", &path);
  // Copied because the path belongs to `created`. It must be set before press_key, which addresses
  // its calls to it.
  session_ = path;
  call(session_.c_str(), SESSION_INTERFACE, "Start", nullptr, nullptr);
  // The virtual keyboard joins the seat with its first key: a Shift tapped now gives every window
  // of the test a keyboard from the start.
  constexpr unsigned SHIFT = 0xffe1;
  press_key(SHIFT, true);
  press_key(SHIFT, false);
}

// Waits for the compositor's reply, for up to 30 seconds, so a release sent after a press cannot
// overtake it. An empty reply still counts as success; only a failed call gives null.
bool MutterDisplay::press_key(unsigned keysym, bool pressed) {
  GError* raw = nullptr;
  VariantPtr result(g_dbus_connection_call_sync(
      bus_.get(), remote_desktop_.c_str(), session_.c_str(), SESSION_INTERFACE,
      "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(pressed)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &raw));
  GErrorPtr error(raw);
  return result != nullptr;
}

MutterDisplay::~MutterDisplay() {
  clean_up();
}

// Also runs on a half-built display, so each step accepts something that was never started. The
// connection goes first and the bus last, so mutter never outlives the bus it is on. The
// environment is restored only after the bus object is gone, so the saved values are the ones that
// remain.
void MutterDisplay::clean_up() {
  bus_.reset();
  stop(mutter_);
  session_bus_.reset();
  for (const auto& [name, value] : saved_env_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  saved_env_.clear();
  if (!runtime_dir_.empty()) {
    // The overload with an error code reports failure without throwing, which matters in a
    // destructor and in the constructor's catch block.
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir_, ignored);
    runtime_dir_.clear();
  }
}

void MutterDesktop::SetUp() {
  try {
    display_.emplace();
  } catch (const std::exception& e) {
    // FAIL returns from SetUp, so instance_ stays null and display() throws instead of handing out
    // an empty optional.
    FAIL() << e.what();
  }
  instance_ = &*display_;
}

void MutterDesktop::TearDown() {
  instance_ = nullptr;
  display_.reset();
}

MutterDisplay& MutterDesktop::display() {
  if (!instance_) throw std::runtime_error("no MutterDesktop environment");
  return *instance_;
}

TokenWindow::TokenWindow(const std::string& program) {
  int out = -1;
  pid_ = spawn({program}, &out);
  // The reader thread takes over the pipe's read end and closes it when the output ends.
  reader_ = std::jthread([this, out] { read_lines(out); });
}

TokenWindow::~TokenWindow() {
  // The program must be stopped before the join: the reader blocks in read until the program's end
  // of the pipe closes.
  stop(pid_);
  if (reader_.joinable()) reader_.join();
}

void TokenWindow::read_lines(int fd) {
  for (std::string line; !(line = read_line(fd)).empty();) {
    std::lock_guard lock(mutex_);
    if (line == "active") active_ = true;
    if (line == "inactive") active_ = false;
    // "token abc" stores "abc". "token " stores an empty string, which still raises the count and
    // so wakes mint_token at once.
    if (line.starts_with("token ")) tokens_.push_back(line.substr(6));
    changed_.notify_all();
  }
  ::close(fd);
}

// active_ starts out false, so waiting for false before the window has first gained the focus
// returns immediately.
bool TokenWindow::wait_until_active(bool active, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return active_ == active; });
}

std::string TokenWindow::mint_token(MutterDisplay& display) {
  std::size_t before;
  {
    std::lock_guard lock(mutex_);
    // The count is taken before the key is pressed, so an older token is not mistaken for the new
    // one: with 2 stored, the wait below ends at 3.
    before = tokens_.size();
  }
  constexpr unsigned KEY_T = 0x74;
  // A tap, as a hand's: a key held down until the token comes (long on a busy machine) repeats in
  // the compositor, and each repeat is a newer user action than the token, which then may no
  // longer bring a window forward.
  if (!display.press_key(KEY_T, true)) return "";
  display.press_key(KEY_T, false);
  std::unique_lock lock(mutex_);
  bool minted =
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return tokens_.size() > before; });
  return minted ? tokens_.back() : "";
}

}  // namespace tidewell::testing
