// Stand-ins for the desktop around the application, set up in the test's private user folders and
// on its session bus: a default handler that records what it is asked to open, the file manager's
// D-Bus service, and a download folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wait_bound.h"

namespace tidewell::testing {

using namespace std::chrono_literals;

// The default handler for http, https, mailto and tel links and for folders: a desktop file in
// $XDG_DATA_HOME registered in $XDG_CONFIG_HOME/mimeapps.list. Make it after
// use_private_user_dirs(), before the application starts.
class RecordingHandler {
 public:
  RecordingHandler();
  // Every argument the handler was launched with, in order.
  std::vector<std::string> opened() const;
  // The activation token of each launch (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID; "" for
  // none), in order.
  std::vector<std::string> launch_tokens() const;
  // GDK_GL and WEBKIT_DISABLE_COMPOSITING_MODE as each launch found them, one line a launch.
  std::vector<std::string> render_settings() const;
  bool wait_for(const std::string& argument, std::chrono::milliseconds timeout = WAIT_BOUND) const;

 private:
  std::filesystem::path log_;
  std::filesystem::path tokens_;
  std::filesystem::path render_settings_;
};

// org.freedesktop.FileManager1 on the session bus, recording the items ShowItems is given.
class FileManagerStandIn {
 public:
  FileManagerStandIn();
  ~FileManagerStandIn();
  FileManagerStandIn(const FileManagerStandIn&) = delete;
  FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

  std::vector<std::string> shown() const;
  // The items of each ShowItems call, one list a call, in order.
  std::vector<std::vector<std::string>> calls() const;
  // The startup id of each ShowItems call, in order.
  std::vector<std::string> startup_ids() const;
  bool wait_for(const std::string& uri, std::chrono::milliseconds timeout = WAIT_BOUND) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The desktop portal's Settings interface (org.freedesktop.portal.Desktop) on the session bus,
// with the one setting org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light).
// `has_read_one` false stands in for a portal older than ReadOne, which has Read alone.
class PortalStandIn {
 public:
  explicit PortalStandIn(std::uint32_t color_scheme, bool has_read_one = true);
  ~PortalStandIn();
  PortalStandIn(const PortalStandIn&) = delete;
  PortalStandIn& operator=(const PortalStandIn&) = delete;

  // Changes the setting and announces it with SettingChanged, as the desktop does when the user
  // switches between light and dark.
  void set_color_scheme(std::uint32_t value);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A session bus of the test's own for the life of this object (DBUS_SESSION_BUS_ADDRESS points at
// it), so that a service one test puts on the bus is not seen by another running beside it. Make
// it before the application starts.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

 private:
  int pid_ = -1;
  std::optional<std::string> previous_;
};

// A real click (XTEST, through xdotool) at screen position (x, y) with `button`, holding the
// xdotool key `modifier` ("ctrl", "shift") when one is given.
bool click_at(int x, int y, const std::string& modifier = "", int button = 1);

// Makes a fresh folder the XDG download directory ($XDG_CONFIG_HOME/user-dirs.dirs) and returns
// it. Call after use_private_user_dirs(), before anything asks GLib for the user's folders.
std::filesystem::path use_private_download_folder();

// The file: URI of an absolute path.
std::string file_uri(const std::filesystem::path& path);

}  // namespace tidewell::testing
