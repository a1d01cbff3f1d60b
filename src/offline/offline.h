// The offline page and the reachability probe: what the window shows when the site's server cannot
// be reached, and how we find out. No window code here.
#pragma once

#include <chrono>
#include <string_view>

#include "url/url.h"

namespace tidewell::offline {

// Each address the probe tries gets this long to accept a TCP connection.
inline constexpr std::chrono::seconds PROBE_CONNECT_TIMEOUT{3};
// At most this many of the resolved addresses are tried, in the resolver's order.
inline constexpr int PROBE_MAX_ADDRESSES = 4;

// While the offline page is shown the site is probed again by itself: the wait before the next
// probe, once `probes_done` probes have found it still unreachable. 5, 10 and 30 s, then every 60
// s.
std::chrono::seconds offline_probe_delay(unsigned probes_done);

// The offline document, byte for byte.
extern const std::string_view OFFLINE_HTML;

// The offline document as a data: URL ("data:text/html;charset=utf-8," and the document's bytes,
// every byte but ASCII letters and digits percent-encoded). The same value on every call.
const url::Url& offline_page_url();

// The page shown when the window's page process ended and is not brought back by itself: the
// offline page's look, its link reloading the site's last page.
extern const std::string_view STOPPED_HTML;
// STOPPED_HTML as a data: URL, made as offline_page_url() is.
const url::Url& stopped_page_url();

// True when a TCP connection to the site's host and port can be opened; nothing is sent. Blocks
// for at most the resolver's time plus PROBE_MAX_ADDRESSES * PROBE_CONNECT_TIMEOUT; worker
// threads only.
bool site_reachable(const url::Url& site_url);

}  // namespace tidewell::offline
