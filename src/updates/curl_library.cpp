#include "updates/curl_library.h"

#include <dlfcn.h>

namespace tidewell::updates {
namespace {

// The run-time name of libcurl's stable ABI.
constexpr const char* CURL_SONAME = "libcurl.so.4";

struct Loaded {
  // Never unloaded: an update thread may still be inside libcurl while the process exits.
  void* handle = nullptr;
  CurlLibrary library{};
  std::string error;
};

template <typename F>
bool bind(void* handle, const char* name, F& slot, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    if (error.empty()) error = std::string("libcurl has no ") + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  loaded.handle = ::dlopen(CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!loaded.handle) {
    const char* reason = ::dlerror();
    loaded.error =
        std::string("cannot load ") + CURL_SONAME + (reason ? ": " + std::string(reason) : "");
    return loaded;
  }
  void* h = loaded.handle;
  CurlLibrary& l = loaded.library;
  std::string& e = loaded.error;
  const bool bound = bind(h, "curl_global_init", l.global_init, e) &
                     bind(h, "curl_easy_init", l.easy_init, e) &
                     bind(h, "curl_easy_setopt", l.easy_setopt, e) &
                     bind(h, "curl_easy_perform", l.easy_perform, e) &
                     bind(h, "curl_easy_getinfo", l.easy_getinfo, e) &
                     bind(h, "curl_easy_cleanup", l.easy_cleanup, e) &
                     bind(h, "curl_easy_strerror", l.easy_strerror, e) &
                     bind(h, "curl_slist_append", l.slist_append, e) &
                     bind(h, "curl_slist_free_all", l.slist_free_all, e);
  if (bound && l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) e = "libcurl failed to start";
  return loaded;
}

}  // namespace

const CurlLibrary* curl_library(std::string* why) {
  // Loaded once, on whichever thread asks first; kept for the life of the process.
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    if (why) *why = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace tidewell::updates
