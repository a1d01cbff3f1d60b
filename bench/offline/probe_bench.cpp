// How long the reachability probe takes to answer "unreachable": against a refused loopback port,
// and against a host name with five loopback addresses whose listeners never complete a handshake
// (their accept queues are full, so the kernel drops the SYNs). The second case needs root: it
// gives the name its addresses in a private /etc/hosts, in a mount namespace of its own.
//   build/<tree>/bench/offline/tidewell_offline_probe_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "offline/offline.h"

namespace {

using tidewell::offline::site_reachable;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// A listener on `address` whose accept queue is filled by one connection it never accepts.
struct SilentListener {
  Fd listener;
  Fd filler;
  SilentListener(const char* address, std::uint16_t port)
      : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = loopback(address, port);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener.fd, 0) != 0 ||
        ::connect(filler.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error(std::string("cannot set up a silent listener on ") + address);
    }
  }
};

std::uint16_t free_port() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto a = loopback("127.0.0.1", 0);
  socklen_t len = sizeof a;
  ::bind(fd.fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd.fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void BM_RefusedPort(benchmark::State& state) {
  const auto site = tidewell::url::parse("http://127.0.0.1:" + std::to_string(free_port()) + "/");
  for (auto _ : state) {
    if (site_reachable(*site)) state.SkipWithError("a closed port answered");
  }
}
BENCHMARK(BM_RefusedPort)->Unit(benchmark::kMillisecond);

// Five addresses; the fifth accepts, so an answer of "unreachable" also shows that only the first
// four were tried.
void BM_FourSilentAddresses(benchmark::State& state) {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    state.SkipWithError("needs root for a private /etc/hosts");
    for (auto _ : state) {
    }
    return;
  }
  const std::uint16_t port = free_port();
  std::vector<SilentListener> silent;
  for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    silent.emplace_back(a, port);
  }
  Fd open_one(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto fifth = loopback("127.0.0.6", port);
  ::bind(open_one.fd, reinterpret_cast<sockaddr*>(&fifth), sizeof fifth);
  ::listen(open_one.fd, 16);

  char hosts[] = "/tmp/tidewell-hosts-XXXXXX";
  int hosts_fd = ::mkstemp(hosts);
  ::close(hosts_fd);
  {
    std::ofstream out(hosts);
    for (const char* a : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"}) {
      out << a << " silent.tidewell.test\n";
    }
  }
  if (::mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    state.SkipWithError("cannot bind a private /etc/hosts");
    for (auto _ : state) {
    }
    return;
  }
  const auto site =
      tidewell::url::parse("http://silent.tidewell.test:" + std::to_string(port) + "/");
  for (auto _ : state) {
    if (site_reachable(*site)) state.SkipWithError("the probe reached the fifth address");
  }
  ::umount("/etc/hosts");
  ::unlink(hosts);
}
BENCHMARK(BM_FourSilentAddresses)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
