#pragma once

// libcurl, loaded the first time a transfer needs it. The update check runs only after the first
// page has loaded, so a start-up does not pay for loading libcurl and the TLS and protocol
// libraries behind it before the window and the page are up.
#include <curl/curl.h>

#include <string>

namespace tidewell::updates {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* easy);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* easy);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded and initialised library, the same for every caller; nullptr when it cannot be loaded
// or initialised, with the reason in `why`.
const CurlLibrary* curl_library(std::string* why = nullptr);

}  // namespace tidewell::updates
