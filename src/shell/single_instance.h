// The single-instance guard: one running instance per user. A second launch hands its working
// folder and arguments to the running instance over a Unix-domain socket in /tmp and ends; the
// running instance answers each hand-off. POSIX sockets only: the decision is taken before the
// toolkit opens the display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"

namespace tidewell::shell {

// A connection may take this long to deliver its message before it is dropped.
inline constexpr std::chrono::seconds HANDOFF_READ_TIMEOUT{5};
// Longest message read. Linux caps a process's argument strings at 6 MiB; replacing invalid UTF-8
// can triple that.
inline constexpr std::size_t MAX_HANDOFF_BYTES = 32u << 20;

// What a second launch hands over.
struct Handoff {
  std::string working_folder;
  std::vector<std::string> arguments;  // the program path first

  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// "/tmp/" + the identifier with every "." and "-" replaced by "_" + "_si.sock". Every version of
// the application meets at this path.
std::string single_instance_socket_path(std::string_view identifier);

// The message: the working folder, two zero bytes, the arguments joined by one zero byte. Each
// text is UTF-8 with invalid sequences replaced by U+FFFD.
std::string encode_handoff(std::string_view working_folder, std::span<const std::string> arguments);

// Reads a whole message; null when it is not valid UTF-8. A message without the two-zero-byte
// separator gives an empty folder and one empty argument.
std::optional<Handoff> decode_handoff(std::string_view message);

// Accepts hand-offs on a bound, listening socket, one connection after another, on a thread of its
// own. Connections of another user are dropped unread. Removes the socket file when destroyed.
class SingleInstanceListener {
 public:
  using OnHandoff = std::function<void(const Handoff&)>;

  SingleInstanceListener(int listen_fd, std::string path);
  ~SingleInstanceListener();
  SingleInstanceListener(const SingleInstanceListener&) = delete;
  SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

  // Starts accepting; `on_handoff` runs on the listener's thread.
  void start(OnHandoff on_handoff);
  // Stops accepting and waits for the thread; the callback is released.
  void stop();

 private:
  void accept_loop();
  std::optional<std::string> read_message(int fd);

  int listen_fd_;
  int stop_fds_[2] = {-1, -1};
  std::string path_;
  dev_t bound_dev_ = 0;  // the socket file as bound, so that only that file is removed
  ino_t bound_ino_ = 0;
  OnHandoff on_handoff_;
  std::thread thread_;
};

// The current working folder, or "" when it cannot be determined.
std::string working_folder();

enum class HandOffResult {
  Sent,        // a running instance of this user has the message
  NoInstance,  // nothing at the path, or nothing accepts there
  Failed,      // anything else, including a listener of another user
};

// Connects to the socket at `path` and sends `message` when a listener of this user is there.
HandOffResult hand_off(const std::string& path, std::string_view message);

struct SingleInstanceClaim {
  enum class Outcome {
    HandedOff,    // a running instance of this user took the message: end with status 0
    Listening,    // this is the first instance
    Unprotected,  // neither handed off nor listening; the application runs on
  };
  Outcome outcome = Outcome::Unprotected;
  std::unique_ptr<SingleInstanceListener> listener;  // when listening
};

// Connects to the socket at `path` and sends `message`, or becomes the listener there: a socket
// file left behind by an instance that ended (nothing accepts on it) is replaced when it belongs to
// this user. A listener of another user is never sent anything.
SingleInstanceClaim claim_single_instance(const std::string& path, std::string_view message);

// The facility registered first: it accepts hand-offs from the moment the application is ready
// until it exits, calls the callback and then each observer for every hand-off, on the listener's
// thread, and removes the socket at exit.
class SingleInstanceGuard final : public Facility {
 public:
  using Callback = std::function<void(const AppHandle&, const Handoff&)>;
  using Observer = std::function<void(const Handoff&)>;

  SingleInstanceGuard(std::unique_ptr<SingleInstanceListener> listener, Callback callback);
  std::string_view name() const override { return "single-instance"; }
  void on_run_event(const AppHandle& app, RunEvent event) override;

  bool listening() const { return listener_ != nullptr; }
  // Adds an observer of every later hand-off. Register before the application runs.
  void observe(Observer observer);

 private:
  std::unique_ptr<SingleInstanceListener> listener_;
  Callback callback_;
  std::mutex observers_mutex_;
  std::vector<Observer> observers_;
};

struct SingleInstanceStart {
  bool handed_off = false;  // the running instance has our message: end now with status 0
  std::unique_ptr<SingleInstanceGuard> guard;  // otherwise the facility to register, first
};

// Hands `arguments` and the working folder to the running instance of the application
// `identifier`, or sets up this process as the instance that receives them.
SingleInstanceStart start_single_instance(std::string_view identifier,
                                          std::span<const std::string> arguments,
                                          SingleInstanceGuard::Callback callback);

}  // namespace tidewell::shell
