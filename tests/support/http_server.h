// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed routes, one thread per connection, every
// request recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tidewell::testing {

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // held back this long after the request, as a slow server
  // When set, the connection is lost after the head and this many bytes of the body (5 seconds
  // later, so that the client has begun to save the body even on a busy machine).
  std::optional<std::size_t> cut_after{};
};

class LoopbackServer {
 public:
  LoopbackServer() : LoopbackServer(0) {}       // listens on an ephemeral port at once
  explicit LoopbackServer(std::uint16_t port);  // listens on this port (0: ephemeral) at once
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void route(const std::string& path, Response response);
  void route(const std::string& path, std::string html) {
    route(path, Response{200, "text/html; charset=utf-8", std::move(html), {}});
  }

  std::uint16_t port() const { return port_; }
  std::string origin() const;                    // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;  // origin + path

  // The request targets (path and query) seen so far, in order.
  std::vector<std::string> requests() const;
  // Waits until a request whose target starts with `prefix` has arrived.
  bool wait_for_request(std::string_view prefix, std::chrono::milliseconds timeout);

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> requests_;
  std::vector<std::jthread> connections_;
  std::jthread acceptor_;
};

}  // namespace tidewell::testing
