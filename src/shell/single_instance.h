// The single-instance guard: one running instance per user. A second launch hands its working
// folder, arguments and activation token to the running instance over a Unix-domain socket in /tmp
// and ends; the running instance answers each hand-off. POSIX sockets only: the decision is taken
// before the toolkit opens the display.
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

#include "shell/activation_token.h"
#include "shell/app.h"

namespace tidewell::shell {

// A connection may take this long to deliver its message before it is dropped. Well below
// HANDOFF_ANSWER_TIMEOUT: a connection that sends nothing holds up the ones behind it no longer.
inline constexpr std::chrono::seconds HANDOFF_READ_TIMEOUT{2};
// A second launch waits this long for the running instance to have read its message.
inline constexpr std::chrono::seconds HANDOFF_ANSWER_TIMEOUT{5};
// A start waits this long for another start to finish deciding between handing off and listening,
// which takes milliseconds; well above HANDOFF_ANSWER_TIMEOUT, the longest a start may take to
// reach a running instance while it decides.
inline constexpr std::chrono::seconds START_LOCK_TIMEOUT{15};
// The exit status of a second launch whose message the running instance did not take, and of a
// start that waited for another start in vain.
inline constexpr int HANDOFF_NOT_ANSWERED_STATUS = 1;
// Longest message read. Linux caps a process's argument strings at 6 MiB; replacing invalid UTF-8
// can triple that.
inline constexpr std::size_t MAX_HANDOFF_BYTES = 32u << 20;

// The activation token travels in the message as one more argument after the launch's own: this
// prefix, then the token, or nothing for a launch without one. An instance of an older build takes
// it for an argument like any other, and ignores it as it ignores them all. A message without it
// comes from an older build, which leaves its token in a file (OfferedActivationToken).
inline constexpr std::string_view HANDOFF_TOKEN_PREFIX = "\x01tidewell-activation-token:";

// What a second launch hands over.
struct Handoff {
  std::string working_folder;
  std::vector<std::string> arguments;  // the program path first
  // The launch's token ("" for none); null when the message does not say (an older sender).
  std::optional<std::string> activation_token;

  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// "/tmp/" + the identifier with every "." and "-" replaced by "_" + "_si.sock". Every version of
// the application meets at this path.
std::string single_instance_socket_path(std::string_view identifier);

// The lock file a start holds while it decides between handing off and listening at
// `socket_path`: the socket's name with ".lock" for ".sock", in a private folder of the user
// (private_folder: the runtime folder when usable). None when the user has no such folder.
std::optional<std::string> single_instance_lock_path(const std::string& socket_path);

// The message: the working folder, two zero bytes, the arguments joined by one zero byte, then,
// when `activation_token` is given, the token's field (HANDOFF_TOKEN_PREFIX; an invalid token is
// sent as none). Each text is UTF-8 with invalid sequences replaced by U+FFFD.
std::string encode_handoff(std::string_view working_folder, std::span<const std::string> arguments,
                           std::optional<std::string_view> activation_token = std::nullopt);

// Reads a whole message; null when it is not valid UTF-8. A message without the two-zero-byte
// separator gives an empty folder and one empty argument. A last argument after the program path
// that starts with HANDOFF_TOKEN_PREFIX is the token's field, taken out of the arguments; a token
// in it that is not valid counts as none.
std::optional<Handoff> decode_handoff(std::string_view message);

// Accepts hand-offs on a bound, listening socket, one connection after another, on a thread of its
// own. Each connection is closed as soon as its whole message is read, which tells the sender that
// it arrived. Connections of another user are dropped unread. Removes the socket file when
// destroyed.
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
  std::optional<std::string> accept_message();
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
  Sent,         // a running instance of this user has read the whole message
  NoInstance,   // nothing at the path, or nothing accepts there
  NotAnswered,  // a listener of this user is there but did not read the message in time
  Failed,       // anything else, including a listener of another user
};

// Connects to the socket at `path` and sends `message` when a listener of this user is there, then
// waits (HANDOFF_ANSWER_TIMEOUT at most, from the start) until the listener has read all of it.
HandOffResult hand_off(const std::string& path, std::string_view message);

// How a second launch ends after `result`: 0 when the running instance has the message; when it
// did not answer, HANDOFF_NOT_ANSWERED_STATUS after saying so on standard error. Nullopt when this
// process is to start as the application.
std::optional<int> second_launch_exit_status(HandOffResult result);

struct SingleInstanceClaim {
  enum class Outcome {
    HandedOff,    // a running instance of this user took the message: end with status 0
    NotAnswered,  // a running instance of this user did not take it: end with a failure
    Listening,    // this is the first instance
    Unprotected,  // neither handed off nor listening; the application runs on
    Blocked,      // another start held the lock past START_LOCK_TIMEOUT: end with a failure
  };
  Outcome outcome = Outcome::Unprotected;
  std::unique_ptr<SingleInstanceListener> listener;  // when listening
};

// Connects to the socket at `path` and sends `message`, or becomes the listener there: a socket
// file left behind by an instance that ended (nothing accepts on it) is replaced when it belongs to
// this user. A listener of another user is never sent anything. The connect-or-listen decision is
// taken under the lock file (single_instance_lock_path), so that two starts at the same moment
// cannot both listen, nor one remove the socket the other has just bound.
SingleInstanceClaim claim_single_instance(const std::string& path, std::string_view message);

// The facility registered first. It reads hand-offs from the moment it exists, so that a second
// launch learns at once that its message arrived even while this instance is still starting;
// those are passed on once the application is ready, in their order. For every hand-off it calls
// the callback and then each observer (later ones on the listener's thread), and it removes the
// socket at exit.
class SingleInstanceGuard final : public Facility {
 public:
  using Callback = std::function<void(const AppHandle&, const Handoff&)>;
  using Observer = std::function<void(const Handoff&)>;

  SingleInstanceGuard(std::unique_ptr<SingleInstanceListener> listener, Callback callback);
  ~SingleInstanceGuard() override;
  std::string_view name() const override { return "single-instance"; }
  void on_run_event(const AppHandle& app, RunEvent event) override;

  bool listening() const { return listener_ != nullptr; }
  // Adds an observer of every later hand-off. Register before the application runs.
  void observe(Observer observer);

 private:
  void receive(const Handoff& handoff);
  void pass_on(const AppHandle& app, const Handoff& handoff);

  std::unique_ptr<SingleInstanceListener> listener_;
  Callback callback_;
  // Held while a hand-off is passed on, so that hand-offs keep their order.
  std::mutex mutex_;
  std::vector<Observer> observers_;
  std::optional<AppHandle> app_;  // once the application is ready
  std::vector<Handoff> early_;    // hand-offs read before that
};

struct SingleInstanceStart {
  // Set when this process ends here: 0 when the running instance has our message.
  std::optional<int> exit_status;
  std::unique_ptr<SingleInstanceGuard> guard;  // otherwise the facility to register, first
};

// Hands `arguments`, the working folder and `activation_token` ("" for none) to the running
// instance of the application `identifier`, or sets up this process as the instance that receives
// them. A start that waited for another start in vain says so on standard error and ends with
// HANDOFF_NOT_ANSWERED_STATUS.
SingleInstanceStart start_single_instance(std::string_view identifier,
                                          std::span<const std::string> arguments,
                                          std::string_view activation_token,
                                          SingleInstanceGuard::Callback callback);

// The launcher's hand-off: `arguments`, the working folder and the launch's activation token (from
// `getenv`) to the running instance of the application `identifier`, without the lock (it never
// listens). The token also goes into its file for an instance of an older build, and stays there
// only when the hand-off went through.
HandOffResult hand_off_launch(std::string_view identifier, std::span<const std::string> arguments,
                              const GetEnv& getenv);

}  // namespace tidewell::shell
