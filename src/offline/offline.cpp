/*
 * Builds two local HTML documents as data URLs and tests with a TCP connect whether the site's
 * server accepts connections. Both documents share one head macro and are percent-encoded on first
 * use into function-local statics, so the returned references stay valid. The probe takes host and
 * port from the site URL, resolves them and tries the addresses one after another until one
 * connects; a failure at any stage comes back as a plain false. The delay function only maps a
 * count to a wait: keeping the count and running the timer is the caller's work.
 */
#include "offline/offline.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "url/percent_encode.h"

namespace tidewell::offline {

// The look both local pages share: the document up to its <body>. A macro, so that each page is
// one literal.
#define TIDEWELL_LOCAL_PAGE_HEAD                                                                \
  "<!DOCTYPE html>\n"                                                                           \
  "<html lang=\"en\">\n"                                                                        \
  "<head>\n"                                                                                    \
  "<meta charset=\"utf-8\">\n"                                                                  \
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"                  \
  "<title>Tidewell</title>\n"                                                                   \
  "<style>\n"                                                                                   \
  "  :root { color-scheme: light; }\n"                                                          \
  "  html, body { height: 100%; margin: 0; }\n"                                                 \
  "  body {\n"                                                                                  \
  "    display: grid; place-items: center; background: #F4F7F5; color: #14332C;\n"              \
  "    font-family: Figtree, -apple-system, BlinkMacSystemFont, \"Segoe UI\", system-ui, "      \
  "sans-serif;\n"                                                                               \
  "    -webkit-font-smoothing: antialiased; text-align: center;\n"                              \
  "  }\n"                                                                                       \
  "  main { padding: 24px; }\n"                                                                 \
  "  h1 { margin: 0; font-size: 34px; line-height: 1.1; font-weight: 800; letter-spacing: "     \
  "-0.02em; }\n"                                                                                \
  "  p { margin: 14px 0 0; font-size: 17px; color: rgb(20 51 44 / 0.65); }\n"                   \
  "  a {\n"                                                                                     \
  "    display: inline-flex; align-items: center; justify-content: center; margin-top: 32px;\n" \
  "    height: 44px; padding: 0 22px; border-radius: 999px; background: #1F6B5C; color: "       \
  "#fff;\n"                                                                                     \
  "    font-size: 15px; font-weight: 500; text-decoration: none;\n"                             \
  "  }\n"                                                                                       \
  "  a:hover { background: #14332C; }\n"                                                        \
  "  a:focus-visible { outline: 3px solid rgb(31 107 92 / 0.35); outline-offset: 3px; }\n"      \
  "</style>\n"                                                                                  \
  "</head>\n"

// The link's scheme has to equal navigation::RETRY_SCHEME. classify_navigation answers Retry for
// that scheme, while one it does not know ends in Block and the link would do nothing.
const std::string_view OFFLINE_HTML = TIDEWELL_LOCAL_PAGE_HEAD
    "<body>\n"
    "<main>\n"
    "  <h1>Can\u2019t reach Tidewell</h1>\n"
    "  <p>Check the internet connection.</p>\n"
    "  <a href=\"tidewell-retry:again\" onclick=\"this.textContent = 'Trying\u2026'\">Try "
    "again</a>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

// Its link takes the offline page's retry road: the site's last page, or the offline page when the
// site cannot be reached.
const std::string_view STOPPED_HTML = TIDEWELL_LOCAL_PAGE_HEAD
    "<body>\n"
    "<main>\n"
    "  <h1>This page stopped</h1>\n"
    "  <p>Tidewell\u2019s page ended unexpectedly.</p>\n"
    "  <a href=\"tidewell-retry:again\">Reload</a>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

#undef TIDEWELL_LOCAL_PAGE_HEAD

namespace {

bool is_ascii_alphanumeric(unsigned char b) {
  // Explicit ranges keep the answer independent of the C locale; bytes from 0x80 up, the parts of
  // multi-byte UTF-8 characters, are false.
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

url::Url make_page_url(std::string_view html) {
  std::string text = "data:text/html;charset=utf-8,";
  // Room for the worst case, in which each byte becomes three characters (a space becomes %20), so
  // the loop does not reallocate.
  text.reserve(text.size() + html.size() * 3);
  for (char c : html) {
    // Plain char may be signed, and the bytes of the curly apostrophe (E2 80 99) would then be
    // negative.
    auto b = static_cast<unsigned char>(c);
    if (is_ascii_alphanumeric(b)) {
      text += c;
    } else {
      // Encoding everything else also covers '#', which would otherwise start the URL's fragment
      // and cut the document off at the first CSS colour, and newlines, which URL parsers strip.
      url::detail::append_percent_encoded_byte(text, b);
    }
  }
  auto parsed = url::parse(text);
  if (!parsed) {
    // Built from a constant: a failure here is a defect of this program, not of its input.
    std::fputs("tidewell: internal error: a data URL parses\n", stderr);
    std::abort();
  }
  return *parsed;
}

// unique_ptr skips its deleter for null, so freeaddrinfo only ever gets a real list.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Sole owner of a descriptor, closed on every return path of connects(). Copying is deleted
// because a second close could hit a number that another thread has since been given.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Starts a non-blocking connect and waits for its outcome for at most the timeout, measured on the
// monotonic clock from the start so that an interrupted wait does not extend it.
bool connects(const addrinfo& address) {
  // Without SOCK_NONBLOCK, connect() itself could block for the system's own, much longer timeout.
  // SOCK_CLOEXEC keeps the socket out of programs started meanwhile.
  Fd fd(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                 address.ai_protocol));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  // EINPROGRESS means the outcome is still open; any other error, such as an unreachable network,
  // settles this address at once.
  if (errno != EINPROGRESS) return false;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + PROBE_CONNECT_TIMEOUT;
  for (;;) {
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a zero that gives up before
    // the deadline. After a signal 1 s into the wait, the next round gets the remaining 2 s.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A refused connection can report POLLOUT together with POLLERR, so the error bits are tested
    // first.
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    if (!(p.revents & POLLOUT)) continue;
    // Writable only says that the attempt has finished; SO_ERROR tells how, with 0 for an
    // established connection.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

// A port given by the URL wins over the scheme's default. Any other scheme without a port yields
// none, which site_reachable() reports as unreachable.
std::optional<std::uint16_t> port_of(const url::Url& site_url) {
  if (auto port = site_url.port_number()) return port;
  if (site_url.scheme() == "http") return 80;
  if (site_url.scheme() == "https") return 443;
  return std::nullopt;
}

}  // namespace

std::chrono::seconds offline_probe_delay(unsigned probes_done) {
  constexpr std::chrono::seconds STEPS[] = {std::chrono::seconds(5), std::chrono::seconds(10),
                                            std::chrono::seconds(30), std::chrono::seconds(60)};
  // The index stops at the last step: 0 gives 5 s, 2 gives 30 s, and 3 or 50 both give 60 s. The
  // explicit template argument is needed because unsigned and std::size_t differ.
  return STEPS[std::min<std::size_t>(probes_done, std::size(STEPS) - 1)];
}

const url::Url& offline_page_url() {
  // The language guarantees that concurrent first calls build the page just once.
  static const url::Url page = make_page_url(OFFLINE_HTML);
  return page;
}

const url::Url& stopped_page_url() {
  static const url::Url page = make_page_url(STOPPED_HTML);
  return page;
}

bool site_reachable(const url::Url& site_url) {
  if (!site_url.has_host()) return false;
  auto port = port_of(site_url);
  if (!port) return false;
  std::string host = site_url.hostname();
  // The resolver wants an IPv6 literal without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // "[::1]" has five characters, so substr(1, 3) leaves "::1". The length test above keeps
    // front() and back() off an empty string and the subtraction from wrapping.
    host = host.substr(1, host.size() - 2);
  }
  const std::string service = std::to_string(*port);

  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted. Naming the socket type matters too: without it the
  // resolver may list an address once per type, and the repeats would use up the
  // PROBE_MAX_ADDRESSES tries.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw) != 0) return false;
  // Ownership starts only after success, since a failed lookup leaves no list to free.
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);

  int tried = 0;
  // With four addresses that all stay silent for 3 s each, this loop takes about 12 s on top of
  // the lookup.
  for (const addrinfo* a = list.get(); a && tried < PROBE_MAX_ADDRESSES; a = a->ai_next, ++tried) {
    if (connects(*a)) return true;
  }
  return false;
}

}  // namespace tidewell::offline
