#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "url/utf8.h"

namespace tidewell::shell {
namespace {

constexpr std::string_view SEPARATOR{"\0\0", 2};
constexpr int BACKLOG = 16;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(std::size_t(n));
  }
  return true;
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
  if (fd.fd < 0) return -1;
  // The mode comes from the umask at bind time; set it so that the file never exists wider.
  mode_t previous = ::umask(0177);
  int bound = ::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::umask(previous);
  if (bound != 0) return -1;
  if (::listen(fd.fd, BACKLOG) != 0) {
    ::unlink(path.c_str());
    return -1;
  }
  return fd.release();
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

std::string encode_handoff(std::string_view working_folder,
                           std::span<const std::string> arguments) {
  std::string message = url::detail::replace_invalid_utf8(working_folder);
  message += SEPARATOR;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) message += '\0';
    message += url::detail::replace_invalid_utf8(arguments[i]);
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
    Fd connection(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.fd < 0) continue;
    // Sign-in codes travel in these arguments: another user's process is not heard.
    if (!same_user(connection.fd)) continue;
    auto message = read_message(connection.fd);
    if (!message) continue;
    auto handoff = decode_handoff(*message);
    if (handoff && on_handoff_) on_handoff_(*handoff);
  }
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
  auto address = socket_address(path);
  if (!address) return HandOffResult::Failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return HandOffResult::Failed;
  int connected;
  do {
    connected = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    return errno == ENOENT || errno == ECONNREFUSED ? HandOffResult::NoInstance
                                                    : HandOffResult::Failed;
  }
  // A listener of another user never gets our arguments; nor do we listen in its place.
  if (!same_user(fd.fd)) return HandOffResult::Failed;
  // A message that cannot be delivered counts as a connection that failed otherwise.
  if (!write_all(fd.fd, message)) return HandOffResult::Failed;
  return HandOffResult::Sent;
}

SingleInstanceClaim claim_single_instance(const std::string& path, std::string_view message) {
  using Outcome = SingleInstanceClaim::Outcome;
  switch (hand_off(path, message)) {
    case HandOffResult::Sent:
      return {Outcome::HandedOff, nullptr};
    case HandOffResult::Failed:
      return {};
    case HandOffResult::NoInstance:
      break;
  }
  remove_stale_socket(path);
  auto address = socket_address(path);
  int listen_fd = listen_at(path, *address);
  if (listen_fd < 0) return {};
  return {Outcome::Listening, std::make_unique<SingleInstanceListener>(listen_fd, path)};
}

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<SingleInstanceListener> listener,
                                         Callback callback)
    : listener_(std::move(listener)), callback_(std::move(callback)) {}

void SingleInstanceGuard::observe(Observer observer) {
  std::lock_guard lock(observers_mutex_);
  observers_.push_back(std::move(observer));
}

void SingleInstanceGuard::on_run_event(const AppHandle& app, RunEvent event) {
  if (!listener_) return;
  if (event == RunEvent::Ready) {
    // Hand-offs that arrived while the application was starting wait in the socket's backlog.
    listener_->start([this, app](const Handoff& handoff) {
      if (callback_) callback_(app, handoff);
      std::lock_guard lock(observers_mutex_);
      for (auto& observer : observers_) observer(handoff);
    });
  } else if (event == RunEvent::Exit) {
    listener_.reset();
  }
}

SingleInstanceStart start_single_instance(std::string_view identifier,
                                          std::span<const std::string> arguments,
                                          SingleInstanceGuard::Callback callback) {
  auto claim = claim_single_instance(single_instance_socket_path(identifier),
                                     encode_handoff(working_folder(), arguments));
  if (claim.outcome == SingleInstanceClaim::Outcome::HandedOff) return {true, nullptr};
  return {false,
          std::make_unique<SingleInstanceGuard>(std::move(claim.listener), std::move(callback))};
}

}  // namespace tidewell::shell
