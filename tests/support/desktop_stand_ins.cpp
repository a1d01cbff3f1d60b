/*
 * Replaces the parts of a desktop that an application talks to with recorders a test can read
 * back: a script registered as default handler, two D-Bus services, a separate session bus and a
 * download folder. The handler's script runs in processes of its own, so it reports through files
 * that the accessors read afresh on each call. The D-Bus services share one helper that runs a
 * main loop on its own thread, and their callbacks meet the test's thread in a State object. Order
 * matters: the XDG folders must be set before the handler or download folder is made, and a
 * private bus must exist before any service meant to live on it.
 */
#include "desktop_stand_ins.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "app_driver.h"

namespace tidewell::testing {
namespace {

namespace fs = std::filesystem;

// An empty value counts as unset, because names joined onto an empty path would land in the
// working directory.
fs::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

// Parent folders come first because an ofstream does not create them. The text of an existing file
// is replaced.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Serves both as the file name under applications/ and as the value in mimeapps.list. The two must
// be equal for the default to resolve.
constexpr const char* HANDLER_ID = "tidewell-test-handler.desktop";
constexpr const char* HANDLED_TYPES[] = {"x-scheme-handler/http", "x-scheme-handler/https",
                                         "x-scheme-handler/mailto", "x-scheme-handler/tel",
                                         "inode/directory"};

// GDBus checks a call's arguments against this description before on_method runs, so the signature
// here and the format string there must change together.
constexpr const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

}  // namespace

// The three logs are only named here. The script's first append creates them, so before any launch
// the accessors return empty lists.
RecordingHandler::RecordingHandler() {
  const fs::path data = env_dir("XDG_DATA_HOME"), config = env_dir("XDG_CONFIG_HOME");
  log_ = data / "opened.txt";
  tokens_ = data / "launch-tokens.txt";
  render_settings_ = data / "launch-render-settings.txt";
  const fs::path script = data / "record-opened";
  // The arguments are written last, so once wait_for() sees one, the token and render settings of
  // that launch are already in their files. An unset variable is written as empty text, which
  // keeps one line per launch in both of those files.
  write_file(script,
             "#!/bin/sh\nprintf '%s\\n' \"${XDG_ACTIVATION_TOKEN:-$DESKTOP_STARTUP_ID}\" >> '" +
                 tokens_.string() +
                 "'\nprintf '%s\\n' \"GDK_GL=${GDK_GL-} "
                 "WEBKIT_DISABLE_COMPOSITING_MODE=${WEBKIT_DISABLE_COMPOSITING_MODE-}\" >> '" +
                 render_settings_.string() + "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                 log_.string() + "'; done\n");
  // A file made by ofstream has no execute permission, and without it the desktop entry could not
  // start the script.
  fs::permissions(script, fs::perms::owner_all);
  std::string types, defaults = "[Default Applications]\n";
  // For x-scheme-handler/tel this adds "x-scheme-handler/tel;" to the MimeType list and
  // "x-scheme-handler/tel=tidewell-test-handler.desktop" to the defaults.
  for (const char* type : HANDLED_TYPES) {
    types += std::string(type) + ";";
    defaults += std::string(type) + "=" + HANDLER_ID + "\n";
  }
  write_file(data / "applications" / HANDLER_ID,
             "[Desktop Entry]\nType=Application\nName=Recording handler\nNoDisplay=true\nExec=" +
                 script.string() + " %u\nStartupNotify=true\nMimeType=" + types + "\n");
  write_file(config / "mimeapps.list", defaults);
}

namespace {

// A missing file gives an empty list: the stream fails to open and the first getline ends the
// loop.
std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> RecordingHandler::opened() const {
  return read_lines(log_);
}

std::vector<std::string> RecordingHandler::launch_tokens() const {
  return read_lines(tokens_);
}

std::vector<std::string> RecordingHandler::render_settings() const {
  return read_lines(render_settings_);
}

bool RecordingHandler::wait_for(const std::string& argument,
                                std::chrono::milliseconds timeout) const {
  return wait_until(
      [&] {
        // Kept in a local because opened() builds a new vector on each call, and begin and end
        // must come from the same one.
        auto lines = opened();
        return std::ranges::find(lines, argument) != lines.end();
      },
      timeout);
}

// A service of the test's own on the session bus: one object under a well-known name, served on a
// thread of its own so that it answers while the test's main thread runs the application.
class BusService {
 public:
  // `data` is handed to the callbacks as a raw pointer on the service's thread, so it must outlive
  // this object.
  BusService(const char* name, const char* path, const char* xml,
             const GDBusInterfaceVTable& vtable, gpointer data);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Emits a signal from the object. Any thread.
  void emit(const char* interface, const char* signal, GVariant* parameters);

 private:
  std::string path_;
  GMainContext* context_ = g_main_context_new();
  // Built from context_, so it has to stay declared after it.
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  // Set on the service thread during start-up. The constructor's wait on the promise makes it
  // visible to the constructing thread, and it is not reassigned afterwards.
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// The new thread does all the set-up while the constructor blocks on a promise, which carries an
// empty string for success or the reason for failure. After setting the promise the thread uses
// only its own locals and the members, since the constructor's arguments may be gone by then.
BusService::BusService(const char* name, const char* path, const char* xml,
                       const GDBusInterfaceVTable& vtable, gpointer data)
    : path_(path) {
  std::promise<std::string> ready;
  auto started = ready.get_future();
  thread_ = std::thread([&, this] {
    // GDBus delivers an object's calls to the context that was thread-default when it was
    // registered. Without this push they would go to the default context, which is not the one
    // this thread's loop runs.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Opens a connection of its own instead of the process-wide shared one, so the service is a
    // separate client from the application in the same process.
    bus_ = address ? g_dbus_connection_new_for_address_sync(
                         address,
                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, &error)
                   : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    guint object = 0;
    GVariant* reply = nullptr;
    if (bus_) {
      // The object is registered before the name is requested, so a client that sees the name
      // finds the object already there.
      object = g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, data,
                                                 nullptr, &error);
    }
    if (object) {
      reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "RequestName",
                                          g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    }
    guint32 result = 0;
    if (reply) g_variant_get(reply, "(u)", &result);
    // Only a reply of 1 is success. With no reply, result stays 0 and the D-Bus error text is
    // used; any other reply without an error is reported as a taken name.
    std::string failure = result == 1 ? "" : error ? error->message : "the name is taken";
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    // Must come before the loop runs: g_main_loop_run() blocks until quit, and the constructor
    // would wait forever. On failure the loop is skipped and the thread goes straight to its
    // clean-up.
    ready.set_value(failure);
    if (failure.empty()) g_main_loop_run(loop_);
    if (object) g_dbus_connection_unregister_object(bus_, object);
    if (bus_) g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
  });
  // The destructor does not run when a constructor throws, so everything is released here. The
  // join is needed too, as destroying a joinable std::thread ends the process.
  if (std::string failure = started.get(); !failure.empty()) {
    thread_.join();
    if (bus_) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    throw std::runtime_error(std::string("cannot stand in for ") + name + ": " + failure);
  }
}

// The quit is queued on the service's context instead of called directly. g_main_loop_run() marks
// the loop as running when it starts, so a quit arriving just before would be lost and the join
// would hang. Once the thread is joined, nothing else uses the connection, loop or context.
BusService::~BusService() {
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// A floating `parameters` is consumed by the call. The null destination broadcasts to every
// subscriber, and the flush returns only after the queued message has been written out.
void BusService::emit(const char* interface, const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), interface, signal, parameters,
                                nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

// Written by on_method on the service thread and read by the accessors on the test's threads; the
// mutex guards the three lists.
struct FileManagerStandIn::State {
  mutable std::mutex mutex;
  std::vector<std::string> shown;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> startup_ids;
  // Declared last so that it is destroyed first: its destructor joins the service thread while the
  // mutex and lists that on_method uses still exist.
  std::unique_ptr<BusService> service;
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FileManagerStandIn::State*>(data);
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    // "as" yields an iterator that must be freed, while "&s" borrows text owned by `parameters`,
    // so each string is copied before it is kept.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    std::vector<std::string> items;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) items.emplace_back(uri);
    {
      // `items` is copied into shown before it is moved into calls, as the move empties it. Calls
      // with [a, b] and then [c] give shown = a, b, c and calls = [a, b], [c].
      std::lock_guard lock(state->mutex);
      state->startup_ids.emplace_back(startup_id);
      state->shown.insert(state->shown.end(), items.begin(), items.end());
      state->calls.push_back(std::move(items));
    }
    g_variant_iter_free(uris);
  }
  // A null value answers with an empty tuple. It is sent after the recording, so a caller that has
  // its answer can rely on the items being listed.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable FILE_MANAGER_VTABLE = {on_method, nullptr, nullptr, {}};

}  // namespace

FileManagerStandIn::FileManagerStandIn() : state_(std::make_shared<State>()) {
  // Calls may arrive as soon as the name is owned, so the State is complete before the service
  // starts. The raw pointer stays valid because the State itself owns the service.
  state_->service =
      std::make_unique<BusService>("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                   FILE_MANAGER_XML, FILE_MANAGER_VTABLE, state_.get());
}

FileManagerStandIn::~FileManagerStandIn() = default;

// Returns a copy taken under the lock, since on_method may grow the list while the caller reads.
std::vector<std::string> FileManagerStandIn::shown() const {
  std::lock_guard lock(state_->mutex);
  return state_->shown;
}

std::vector<std::vector<std::string>> FileManagerStandIn::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<std::string> FileManagerStandIn::startup_ids() const {
  std::lock_guard lock(state_->mutex);
  return state_->startup_ids;
}

bool FileManagerStandIn::wait_for(const std::string& uri, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&] {
        auto items = shown();
        return std::ranges::find(items, uri) != items.end();
      },
      timeout);
}

// color_scheme is atomic because the test changes it while the service thread answers reads.
// read_one needs no guard: it is set before the service starts and then left alone. The service
// comes last so that its thread ends before the other fields go.
struct PortalStandIn::State {
  std::atomic<std::uint32_t> color_scheme{0};
  bool read_one = true;
  std::unique_ptr<BusService> service;
};

namespace {

constexpr const char* PORTAL_SETTINGS = "org.freedesktop.portal.Settings";

const char* const PORTAL_XML =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

void on_portal_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
  auto* state = static_cast<PortalStandIn::State*>(data);
  // The interface describes two methods, so whatever is not ReadOne is Read.
  const bool read_one = g_strcmp0(method, "ReadOne") == 0;
  if (read_one && !state->read_one) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    return;
  }
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  g_variant_get(parameters, "(&s&s)", &space, &key);
  if (g_strcmp0(space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(state->color_scheme);
  // Read answers the value wrapped in one variant more, as the portal always has.
  if (!read_one) value = g_variant_new_variant(value);
  // "(v)" adds one variant layer. With color_scheme 1, ReadOne answers (<uint32 1>) and Read
  // answers (<<uint32 1>>).
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// The version agrees with what on_portal_method accepts, so a client that picks its method by
// version gets an answer: 2 with ReadOne, 1 with Read alone.
GVariant* get_portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GError**, gpointer data) {
  return g_variant_new_uint32(static_cast<PortalStandIn::State*>(data)->read_one ? 2 : 1);
}

const GDBusInterfaceVTable PORTAL_VTABLE = {on_portal_method, get_portal_property, nullptr, {}};

}  // namespace

PortalStandIn::PortalStandIn(std::uint32_t color_scheme, bool has_read_one)
    : state_(std::make_shared<State>()) {
  state_->color_scheme = color_scheme;
  state_->read_one = has_read_one;
  state_->service = std::make_unique<BusService>("org.freedesktop.portal.Desktop",
                                                 "/org/freedesktop/portal/desktop", PORTAL_XML,
                                                 PORTAL_VTABLE, state_.get());
}

PortalStandIn::~PortalStandIn() = default;

// The value is stored before the signal goes out, so a client that reads the setting on hearing
// the signal gets the new one.
void PortalStandIn::set_color_scheme(std::uint32_t value) {
  state_->color_scheme = value;
  state_->service->emit(PORTAL_SETTINGS, "SettingChanged",
                        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                      g_variant_new_uint32(value)));
}

PrivateSessionBus::PrivateSessionBus() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  // The daemon inherits the pipe's write end under the same descriptor number and prints its
  // address there. With --nofork the spawned pid stays the daemon's own, which the later kill and
  // waitpid depend on.
  const std::string print_address = "--print-address=" + std::to_string(out[1]);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", print_address.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, the read below meets end of file if the daemon dies. Left open, it
  // would block forever.
  close(out[1]);
  // The daemon writes its address once it accepts clients.
  std::string address;
  char c;
  while (rc == 0 && read(out[0], &c, 1) == 1 && c != '\n') address += c;
  close(out[0]);
  // Covers both a failed spawn and a daemon that ended without an address. A spawned child is
  // reaped here, because the destructor does not run after a throw.
  if (address.empty()) {
    if (rc == 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    throw std::runtime_error("dbus-daemon did not start");
  }
  pid_ = pid;
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = previous;
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (previous_) setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// click_at(10, 20, "ctrl") runs "xdotool mousemove 10 20 sleep 0.2 keydown ctrl click 1 keyup
// ctrl". The keyup keeps the modifier from staying held for later input. True means that xdotool
// exited with 0.
bool click_at(int x, int y, const std::string& modifier, int button) {
  // The pointer comes to rest over the target before the button goes down, as a hand's would.
  std::string command =
      "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2";
  if (!modifier.empty()) command += " keydown " + modifier;
  command += " click " + std::to_string(button);
  if (!modifier.empty()) command += " keyup " + modifier;
  return std::system(command.c_str()) == 0;
}

// The folder sits beside the configuration folder: /tmp/t/config gives /tmp/t/Downloads.
fs::path use_private_download_folder() {
  const fs::path config = env_dir("XDG_CONFIG_HOME");
  const fs::path folder = config.parent_path() / "Downloads";
  fs::create_directories(folder);
  write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + folder.string() + "\"\n");
  return folder;
}

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace tidewell::testing
