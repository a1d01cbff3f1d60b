#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>

#include "shell/activation_token.h"
#include "shell/runtime_folder.h"
#include "updates/unique_fd.h"
#include "url/utf8.h"

namespace tidewell::shell {
namespace {

constexpr std::string_view SEPARATOR{"\0\0", 2};
constexpr int BACKLOG = 16;

using Fd = updates::UniqueFd;

std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  path.copy(address.sun_path, path.size());
  return address;
}

// The user at the other end of a connected socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials.uid;
}

bool same_user(int fd) {
  auto uid = peer_uid(fd);
  return uid && *uid == ::geteuid();
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (or has hung up); false once `deadline` has passed.
bool wait_until_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_until_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

// The listener closes a connection once it has read the stream to its end, and the stream ends at
// our shutdown: the end of the stream here says that the whole message was read. A listener that
// drops the connection with bytes unread resets it instead.
bool wait_for_reader(int fd, Clock::time_point deadline) {
  if (::shutdown(fd, SHUT_WR) != 0) return false;
  for (;;) {
    if (!wait_until_ready(fd, POLLIN, deadline)) return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// Removes the file at `path` only while it is still the socket this process bound: when two
// instances raced for the path, the other one's socket stays.
void remove_if_same(const std::string& path, FileId id) {
  if (auto now = file_id(path); now && now->dev == id.dev && now->ino == id.ino) {
    ::unlink(path.c_str());
  }
}

// A fatal error ends the process with exit(), past the listener's destructor; the socket file
// still goes with the process that bound it (a forked child's exit leaves it alone).
struct BoundSocket {
  std::mutex mutex;
  std::optional<std::string> path;
  FileId id;
  pid_t pid = 0;
};

BoundSocket& bound_socket() {
  static BoundSocket bound;
  return bound;
}

void remove_bound_socket_at_exit() {
  auto& bound = bound_socket();
  std::lock_guard lock(bound.mutex);
  if (bound.path && bound.pid == ::getpid()) remove_if_same(*bound.path, bound.id);
}

void remember_bound_socket(const std::string& path, FileId id) {
  auto& bound = bound_socket();
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(remove_bound_socket_at_exit); });
  std::lock_guard lock(bound.mutex);
  bound.path = path;
  bound.id = id;
  bound.pid = ::getpid();
}

void forget_bound_socket(const std::string& path) {
  auto& bound = bound_socket();
  std::lock_guard lock(bound.mutex);
  if (bound.path == path) bound.path.reset();
}

// A socket file at the path that nothing accepts on is left from an instance that ended. Only a
// socket of this user is removed: /tmp is shared, and any other file there is not ours to delete.
void remove_stale_socket(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

// Binds and listens at `path`, readable and writable by this user alone.
int listen_at(const std::string& path, const sockaddr_un& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  // The mode comes from the umask at bind time; set it so that the file never exists wider.
  mode_t previous = ::umask(0177);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(previous);
  if (bound != 0) return -1;
  if (::listen(fd.get(), BACKLOG) != 0) {
    ::unlink(path.c_str());
    return -1;
  }
  return fd.release();
}

// This process is the first instance: a socket file left by one that ended makes way for ours.
SingleInstanceClaim listen_in_place(const std::string& path, const sockaddr_un& address) {
  remove_stale_socket(path);
  const int listen_fd = listen_at(path, address);
  if (listen_fd < 0) return {};
  return {SingleInstanceClaim::Outcome::Listening,
          std::make_unique<SingleInstanceListener>(listen_fd, path)};
}

// A connection to the listener of this user at `address`, or why there is none. Connecting waits
// for room in a full backlog until `deadline`.
std::expected<Fd, HandOffResult> connect_to_instance(const sockaddr_un& address,
                                                     Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(HandOffResult::Failed);
  const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  const timeval timeout{time_t(wait.count() / 1000000), suseconds_t(wait.count() % 1000000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  int connected;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(HandOffResult::NoInstance);
    // A listener whose backlog stayed full.
    if (errno == EAGAIN) return std::unexpected(HandOffResult::NotAnswered);
    return std::unexpected(HandOffResult::Failed);
  }
  // A listener of another user never gets our arguments; nor do we listen in its place.
  if (!same_user(fd.get())) return std::unexpected(HandOffResult::Failed);
  return fd;
}

// Sends the message on a connection to the running instance; Sent once it has read all of it.
HandOffResult deliver(int fd, std::string_view message, Clock::time_point deadline) {
  return send_all(fd, message, deadline) && wait_for_reader(fd, deadline)
             ? HandOffResult::Sent
             : HandOffResult::NotAnswered;
}

// Takes the lock file of the socket at `path`; released when the descriptor is closed. Without it
// (no private folder for it, or the file cannot be had) the start goes on unlocked, as it would on
// a system without locks. A start that holds the lock and never lets go (stopped, say) is waited
// for START_LOCK_TIMEOUT at most.
std::expected<Fd, SingleInstanceClaim::Outcome> lock_decision(const std::string& path) {
  const auto lock_path = single_instance_lock_path(path);
  if (!lock_path) return Fd();
  Fd fd(::open(lock_path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Fd();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Fd();
  const auto deadline = Clock::now() + START_LOCK_TIMEOUT;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return Fd();
    if (Clock::now() >= deadline) return std::unexpected(SingleInstanceClaim::Outcome::Blocked);
    // A start holds the lock for a connect and a bind: a few milliseconds, unless it waits for a
    // full backlog.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fd;
}

}  // namespace

std::string working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

std::string single_instance_socket_path(std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  return "/tmp/" + name + "_si.sock";
}

std::optional<std::string> single_instance_lock_path(const std::string& socket_path) {
  std::filesystem::path path(socket_path);
  path.replace_extension(".lock");
  auto folder = private_folder(path.stem().string());
  if (!folder) return std::nullopt;
  return (std::filesystem::path(*folder) / path.filename()).string();
}

std::string encode_handoff(std::string_view working_folder, std::span<const std::string> arguments,
                           std::optional<std::string_view> activation_token) {
  std::string message = url::detail::replace_invalid_utf8(working_folder);
  message += SEPARATOR;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) message += '\0';
    message += url::detail::replace_invalid_utf8(arguments[i]);
  }
  if (activation_token) {
    message += '\0';
    message += HANDOFF_TOKEN_PREFIX;
    if (is_valid_activation_token(*activation_token)) message += *activation_token;
  }
  return message;
}

std::optional<Handoff> decode_handoff(std::string_view message) {
  if (!url::detail::is_valid_utf8(message)) return std::nullopt;
  Handoff handoff;
  std::string_view rest;
  if (auto at = message.find(SEPARATOR); at != std::string_view::npos) {
    handoff.working_folder = message.substr(0, at);
    rest = message.substr(at + SEPARATOR.size());
  }
  for (;;) {
    auto end = rest.find('\0');
    handoff.arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The token's field follows the program path at the earliest.
  if (const std::string& last = handoff.arguments.back();
      handoff.arguments.size() > 1 && last.starts_with(HANDOFF_TOKEN_PREFIX)) {
    std::string token = last.substr(HANDOFF_TOKEN_PREFIX.size());
    handoff.activation_token = is_valid_activation_token(token) ? std::move(token) : "";
    handoff.arguments.pop_back();
  }
  return handoff;
}

SingleInstanceListener::SingleInstanceListener(int listen_fd, std::string path)
    : listen_fd_(listen_fd), path_(std::move(path)) {
  if (::pipe2(stop_fds_, O_CLOEXEC) != 0) stop_fds_[0] = stop_fds_[1] = -1;
  if (auto id = file_id(path_)) {
    bound_dev_ = id->dev;
    bound_ino_ = id->ino;
    remember_bound_socket(path_, *id);
  }
}

SingleInstanceListener::~SingleInstanceListener() {
  stop();
  forget_bound_socket(path_);
  if (bound_ino_ != 0) remove_if_same(path_, {bound_dev_, bound_ino_});
  ::close(listen_fd_);
  for (int fd : stop_fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void SingleInstanceListener::start(OnHandoff on_handoff) {
  if (thread_.joinable() || stop_fds_[0] < 0) return;
  on_handoff_ = std::move(on_handoff);
  thread_ = std::thread([this] { accept_loop(); });
}

void SingleInstanceListener::stop() {
  if (thread_.joinable()) {
    char byte = 0;
    while (::write(stop_fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  on_handoff_ = nullptr;
}

void SingleInstanceListener::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    auto message = accept_message();
    if (!message) continue;
    auto handoff = decode_handoff(*message);
    if (handoff && on_handoff_) on_handoff_(*handoff);
  }
}

// The next connection's message. The connection is closed before the message is acted on: its
// sender waits for that.
std::optional<std::string> SingleInstanceListener::accept_message() {
  Fd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (connection.get() < 0) return std::nullopt;
  // Sign-in codes travel in these arguments: another user's process is not heard.
  if (!same_user(connection.get())) return std::nullopt;
  return read_message(connection.get());
}

// The whole stream up to the sender's close; null when it fails, takes longer than the timeout, is
// longer than the cap, or the listener is stopping.
std::optional<std::string> SingleInstanceListener::read_message(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + HANDOFF_READ_TIMEOUT;
  std::string message;
  char buffer[64 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents != 0) return std::nullopt;
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return message;
    if (message.size() + std::size_t(n) > MAX_HANDOFF_BYTES) return std::nullopt;
    message.append(buffer, std::size_t(n));
  }
}

HandOffResult hand_off(const std::string& path, std::string_view message) {
  const auto deadline = Clock::now() + HANDOFF_ANSWER_TIMEOUT;
  auto address = socket_address(path);
  if (!address) return HandOffResult::Failed;
  auto connected = connect_to_instance(*address, deadline);
  if (!connected) return connected.error();
  return deliver(connected->get(), message, deadline);
}

std::optional<int> second_launch_exit_status(HandOffResult result) {
  switch (result) {
    case HandOffResult::Sent:
      return 0;
    case HandOffResult::NotAnswered:
      std::fprintf(
          stderr,
          "tidewell: the running instance of Tidewell did not answer; quit it and start again\n");
      return HANDOFF_NOT_ANSWERED_STATUS;
    case HandOffResult::NoInstance:
    case HandOffResult::Failed:
      break;
  }
  return std::nullopt;
}

SingleInstanceClaim claim_single_instance(const std::string& path, std::string_view message) {
  using Outcome = SingleInstanceClaim::Outcome;
  auto address = socket_address(path);
  if (!address) return {};
  std::expected<Fd, HandOffResult> connected = std::unexpected(HandOffResult::Failed);
  Clock::time_point deadline;
  {
    // Held until this start listens or has reached the instance that does.
    const auto lock = lock_decision(path);
    if (!lock) return {lock.error(), nullptr};
    deadline = Clock::now() + HANDOFF_ANSWER_TIMEOUT;
    connected = connect_to_instance(*address, deadline);
    if (!connected && connected.error() == HandOffResult::NoInstance) {
      return listen_in_place(path, *address);
    }
  }
  if (!connected) {
    return {connected.error() == HandOffResult::NotAnswered ? Outcome::NotAnswered
                                                            : Outcome::Unprotected,
            nullptr};
  }
  if (deliver(connected->get(), message, deadline) == HandOffResult::Sent) {
    return {Outcome::HandedOff, nullptr};
  }
  return {Outcome::NotAnswered, nullptr};
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<SingleInstanceListener> listener,
                                         Callback callback)
    : listener_(std::move(listener)), callback_(std::move(callback)) {
  if (listener_) listener_->start([this](const Handoff& handoff) { receive(handoff); });
}

SingleInstanceGuard::~SingleInstanceGuard() {
  // The listener's thread calls into this object.
  listener_.reset();
}

void SingleInstanceGuard::observe(Observer observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void SingleInstanceGuard::receive(const Handoff& handoff) {
  std::lock_guard lock(mutex_);
  if (app_) {
    pass_on(*app_, handoff);
  } else {
    early_.push_back(handoff);
  }
}

void SingleInstanceGuard::pass_on(const AppHandle& app, const Handoff& handoff) {
  if (callback_) callback_(app, handoff);
  for (auto& observer : observers_) observer(handoff);
}

void SingleInstanceGuard::on_run_event(const AppHandle& app, RunEvent event) {
  if (!listener_) return;
  if (event == RunEvent::Ready) {
    std::lock_guard lock(mutex_);
    app_ = app;
    for (const auto& handoff : early_) pass_on(app, handoff);
    early_.clear();
  } else if (event == RunEvent::Exit) {
    listener_.reset();
  }
}

namespace {

// How a start that waited for another start in vain ends.
std::optional<int> blocked_start_exit_status() {
  std::fprintf(stderr,
               "tidewell: another start of Tidewell has not finished starting for %lld seconds "
               "(it may be stopped); end it and start again\n",
               static_cast<long long>(START_LOCK_TIMEOUT.count()));
  return HANDOFF_NOT_ANSWERED_STATUS;
}

}  // namespace

SingleInstanceStart start_single_instance(std::string_view identifier,
                                          std::span<const std::string> arguments,
                                          std::string_view activation_token,
                                          SingleInstanceGuard::Callback callback) {
  using Outcome = SingleInstanceClaim::Outcome;
  auto claim = claim_single_instance(single_instance_socket_path(identifier),
                                     encode_handoff(working_folder(), arguments, activation_token));
  switch (claim.outcome) {
    case Outcome::HandedOff:
      return {second_launch_exit_status(HandOffResult::Sent), nullptr};
    case Outcome::NotAnswered:
      return {second_launch_exit_status(HandOffResult::NotAnswered), nullptr};
    case Outcome::Blocked:
      return {blocked_start_exit_status(), nullptr};
    case Outcome::Listening:
    case Outcome::Unprotected:
      break;
  }
  return {std::nullopt,
          std::make_unique<SingleInstanceGuard>(std::move(claim.listener), std::move(callback))};
}

HandOffResult hand_off_launch(std::string_view identifier, std::span<const std::string> arguments,
                              const GetEnv& getenv) {
  // An instance of an older build knows nothing of the message's token and reads it from this
  // file instead; one of this build takes the token from the message and removes the file.
  OfferedActivationToken offered(identifier, getenv);
  const auto token = launch_activation_token(getenv);
  const auto result = hand_off(single_instance_socket_path(identifier),
                               encode_handoff(working_folder(), arguments, token.value_or("")));
  if (result == HandOffResult::Sent) offered.keep();
  return result;
}

}  // namespace tidewell::shell
