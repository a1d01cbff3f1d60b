/*
 * Answers HTTP requests from a table of fixed responses and records each target before replying.
 * One thread accepts connections and gives each its own thread, which serves requests on that
 * socket until the client closes it, stays silent or the server stops. A mutex guards the routes
 * and the recorded targets that tests read meanwhile. To stop, the destructor writes one byte to a
 * pipe that nobody reads from, so it stays readable and wakes every poll in every thread.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tidewell::testing {
namespace {

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE could end the whole test process.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

LoopbackServer::LoopbackServer(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // With port 0 the kernel picks the port at bind, so the real number has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::jthread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  ::write(wake_fds_[1], "x", 1);
  // Assigning an empty jthread joins the acceptor. This has to come before the connections are
  // cleared, because the acceptor appends to that vector.
  acceptor_ = {};
  connections_.clear();  // joins; each connection wakes on the pipe too
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

void LoopbackServer::route(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::string LoopbackServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}
std::string LoopbackServer::url(std::string_view path) const {
  return origin() + std::string(path);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::wait_for_request(std::string_view prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Requests recorded before the call count too. The prefix is compared with the whole target, so
  // "/a" also matches "/ab?x=1".
  return arrived_.wait_for(lock, timeout, [&] {
    for (const auto& r : requests_) {
      if (r.starts_with(prefix)) return true;
    }
    return false;
  });
}

void LoopbackServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int raw_fd) {
  Fd fd(raw_fd);
  std::string buffer;
  while (true) {
    // Read one request head; bodies are not expected.
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      pollfd fds[2] = {{fd.fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      if (::poll(fds, 2, 10000) <= 0 || fds[1].revents) return;
      char chunk[4096];
      ssize_t n = ::recv(fd.fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buffer.substr(0, end);
    // Bytes after the blank line stay in the buffer as the start of the next request.
    buffer.erase(0, end + 4);
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?x=1", and the path is "/a".
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string path = target.substr(0, target.find('?'));

    Response response{404, "text/plain", "not found", {}};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      // The response is copied under the lock, so the delay and the sending below hold up neither
      // route() nor other connections.
      if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
    }
    // Waiters are told before the delay, so a test can act while a slow reply is still held back.
    arrived_.notify_all();
    if (response.delay.count() > 0) {
      pollfd wake{wake_fds_[0], POLLIN, 0};
      if (::poll(&wake, 1, static_cast<int>(response.delay.count())) > 0) return;
    }

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      reason(response.status) + "\r\nContent-Type: " + response.content_type +
                      "\r\nContent-Length: " + std::to_string(response.body.size()) +
                      "\r\nCache-Control: no-store\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (response.cut_after) {
      // Content-Length above still gives the full size: a body of 1000 bytes cut after 100
      // announces 1000, which is how the client can tell that the rest was lost.
      out += response.body.substr(0, *response.cut_after);
      write_all(fd.fd, out);
      pollfd wake{wake_fds_[0], POLLIN, 0};
      ::poll(&wake, 1, 5000);
      return;
    }
    out += response.body;
    write_all(fd.fd, out);
  }
}

}  // namespace tidewell::testing
