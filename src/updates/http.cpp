/*
 * Runs one blocking GET through a libcurl table obtained at run time and gathers the body in
 * memory. http_get sets up an easy handle and gives libcurl a pointer to a Transfer on its own
 * stack, which on_body fills while easy_perform runs. The callback stops a transfer by returning
 * 0, and the flags it leaves behind tell such a stop from a real network failure.
 */
#include "updates/http.h"

#include <memory>

#include "updates/curl_library.h"

namespace tidewell::updates {
namespace {

// Handles exist only once the library is loaded.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_library()->easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_library()->slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Shared by http_get and the callback, so it must outlive easy_perform. The body never holds more
// than max_body bytes.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  HttpResponse response;
  bool started = false;
  bool too_large = false;
  bool refused_status = false;
};

// The first chunk decides: a status outside 2xx ends the transfer unread; an announced length
// beyond the cap ends it at once; otherwise the buffer is sized once so a large body is not
// copied while it grows.
bool on_first_chunk(Transfer& t) {
  t.started = true;
  t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
  if (!is_success(t.response.status)) {
    t.refused_status = true;
    return false;
  }
  // Stays negative when the server announces no length; the cap is then enforced chunk by chunk in
  // on_body.
  curl_off_t length = -1;
  if (t.curl->easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0) {
    if (static_cast<std::uint64_t>(length) > t.max_body) {
      t.too_large = true;
      return false;
    }
    t.response.body.reserve(static_cast<std::size_t>(length));
  }
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.started && !on_first_chunk(t)) return 0;
  // Comparing with the room left avoids a sum that could overflow. With max_body 10 and 8 bytes
  // stored, a chunk of 2 fits and a chunk of 3 ends the transfer.
  if (n > t.max_body - t.response.body.size()) {
    t.too_large = true;
    return 0;
  }
  t.response.body.insert(t.response.body.end(), data, data + n);
  return n;
}

Error network_error(const CurlLibrary& curl, CURLcode code, const char* detail) {
  std::string message = curl.easy_strerror(code);
  if (detail[0] != '\0') message += std::string(": ") + detail;
  return {ErrorKind::Network, message};
}

}  // namespace

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::expected<HttpResponse, Error> http_get(const HttpRequest& request,
                                            const HttpSettings& settings) {
  std::string why;
  const CurlLibrary* curl = curl_library(&why);
  if (!curl) return std::unexpected(Error{ErrorKind::Network, why});
  EasyHandle easy(curl->easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::Network, "libcurl handle not available"});
  // Appending to null starts a new list. libcurl copies the string but not the list, so `headers`
  // has to live until the transfer is over.
  HeaderList headers(
      curl->slist_append(nullptr, ("Accept: " + std::string(request.accept)).c_str()));
  if (!headers) return std::unexpected(Error{ErrorKind::Network, "out of memory"});

  Transfer transfer;
  transfer.curl = curl;
  transfer.easy = easy.get();
  transfer.max_body = request.max_body;
  char detail[CURL_ERROR_SIZE] = "";
  CURL* e = easy.get();
  // Every option counts: a transfer without one of them (say, https only) must not run.
  CURLcode set = CURLE_OK;
  // The first failure sticks and skips the remaining options. easy_setopt is variadic and converts
  // nothing, hence the L suffixes and the casts below.
  const auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = curl->easy_setopt(e, name, value);
  };
  option(CURLOPT_URL, request.url.c_str());
  option(CURLOPT_HTTPGET, 1L);
  option(CURLOPT_HTTPHEADER, headers.get());
  option(CURLOPT_USERAGENT, request.user_agent.c_str());
  option(CURLOPT_PROTOCOLS_STR, "https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  option(CURLOPT_FOLLOWLOCATION, 1L);
  option(CURLOPT_MAXREDIRS, 10L);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{const_cast<char*>(settings.extra_ca_pem.data()), settings.extra_ca_pem.size(),
               CURL_BLOB_COPY};
  if (!settings.extra_ca_pem.empty()) option(CURLOPT_CAINFO_BLOB, &ca);
  // Zero would not mean "at once": libcurl then takes its default connect timeout and turns the
  // low-speed check off.
  const long stall = static_cast<long>(settings.stall_time.count());
  option(CURLOPT_CONNECTTIMEOUT, stall);
  option(CURLOPT_LOW_SPEED_TIME, stall);
  option(CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES_PER_SECOND);
  option(CURLOPT_NOSIGNAL, 1L);  // runs on a worker thread
  option(CURLOPT_ERRORBUFFER, static_cast<char*>(detail));
  option(CURLOPT_WRITEFUNCTION, on_body);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  if (set != CURLE_OK) return std::unexpected(network_error(*curl, set, ""));

  const CURLcode rc = curl->easy_perform(e);
  // Our own stops come before `rc`: a callback returning 0 makes easy_perform fail with a write
  // error, which would otherwise be reported as Network.
  if (transfer.too_large) {
    return std::unexpected(
        Error{ErrorKind::TooLarge,
              "response body is larger than " + std::to_string(request.max_body) + " bytes"});
  }
  // A status outside 2xx is a successful result here: the caller gets the status with an empty
  // body.
  if (transfer.refused_status) {
    transfer.response.body.clear();
    return std::move(transfer.response);
  }
  if (rc != CURLE_OK) return std::unexpected(network_error(*curl, rc, detail));
  // A response without a body may not have reached on_body, so the status is read again here.
  curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (!is_success(transfer.response.status)) transfer.response.body.clear();
  return std::move(transfer.response);
}

}  // namespace tidewell::updates
