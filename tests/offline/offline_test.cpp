// The offline document, its data: URL, and the reachability probe against loopback listeners.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "offline/offline.h"

namespace tidewell::offline {
namespace {

// A listening TCP socket on 127.0.0.1 that never accepts; closing it leaves a refused port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

url::Url must_parse(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) throw std::runtime_error("not a URL: " + text);
  return *parsed;
}

TEST(OfflinePage, DocumentIsThirtyFourLinesEachEndingInALineFeed) {
  EXPECT_EQ(std::count(OFFLINE_HTML.begin(), OFFLINE_HTML.end(), '\n'), 34);
  EXPECT_TRUE(OFFLINE_HTML.ends_with("</html>\n"));
  EXPECT_TRUE(OFFLINE_HTML.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n"));
  EXPECT_NE(OFFLINE_HTML.find("  <h1>Can\xE2\x80\x99t reach Tidewell</h1>\n"), std::string::npos);
  // Try again says "Trying…" from the click until the probe's answer replaces the page.
  EXPECT_NE(OFFLINE_HTML.find("  <a href=\"tidewell-retry:again\" onclick=\"this.textContent = "
                              "'Trying\xE2\x80\xA6'\">Try again</a>\n"),
            std::string::npos);
}

TEST(OfflinePage, UrlEncodesEveryByteButLettersAndDigitsAndParsesToItself) {
  const std::string href = offline_page_url().href();
  const std::string prefix = "data:text/html;charset=utf-8,";
  ASSERT_TRUE(href.starts_with(prefix + "%3C%21DOCTYPE%20html%3E%0A"));
  // 2,159 characters: what the document's own bytes give.
  EXPECT_EQ(href.size(), 2159u);
  EXPECT_NE(href.find("Can%E2%80%99t%20reach%20Tidewell"), std::string::npos);
  for (char c : href.substr(prefix.size())) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << c;
  }
  auto reparsed = url::parse(href);
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->href(), href);
  EXPECT_EQ(offline_page_url().scheme(), "data");
  EXPECT_EQ(&offline_page_url(), &offline_page_url()) << "built once";
}

TEST(OfflinePage, ProbesAgainAfter5Then10Then30ThenEvery60Seconds) {
  const std::pair<unsigned, int> cases[] = {{0, 5},  {1, 10}, {2, 30},
                                            {3, 60}, {4, 60}, {1000000, 60}};
  for (auto [done, seconds] : cases) {
    EXPECT_EQ(offline_probe_delay(done), std::chrono::seconds(seconds)) << done << " probes done";
  }
}

TEST(SiteReachable, ListeningPortIsReachableAndClosedPortIsNot) {
  Listener listener;
  const std::string site = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  EXPECT_TRUE(site_reachable(must_parse(site)));
  EXPECT_TRUE(site_reachable(must_parse("http://localhost:" + std::to_string(listener.port()))));
  listener.close();
  EXPECT_FALSE(site_reachable(must_parse(site)));
}

TEST(SiteReachable, UrlsWithoutHostOrPortAreUnreachableWithoutTrying) {
  for (const char* text : {"data:text/html,x", "file:///tmp/x", "mailto:a@b.example",
                           "tidewell-retry:again", "ftp://127.0.0.1/x"}) {
    EXPECT_FALSE(site_reachable(must_parse(text))) << text;
  }
}

TEST(SiteReachable, Ipv6LiteralIsConnectedWithoutBrackets) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::listen(fd, 4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  EXPECT_TRUE(site_reachable(must_parse("http://[::1]:" + std::to_string(ntohs(addr.sin6_port)))));
  ::close(fd);
}

}  // namespace
}  // namespace tidewell::offline
