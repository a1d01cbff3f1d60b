/*
 * Builds the configuration record on a worker thread and checks what goes into it.
 * materialise_config runs the given build there and moves its result out; parse_embedded_config
 * turns a document and an icon into such a record. The failures they detect go to fatal, which
 * does not return, so a caller that continues has a record. updates_enabled only reads it.
 */
#include "lib/config.h"

#include <pthread.h>

#include <optional>

#include "lib/fatal.h"

namespace tidewell {
namespace {

constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

// Decodes one UTF-8 code point at `i`; an invalid sequence yields the byte itself, which is never
// white space.
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return b;
  }
  // The mask strips the length bits of the lead byte. For E2 80 83, length 3 gives the mask 0x0F
  // and leaves 0x2; the loop then makes 0x80 and 0x2003.
  char32_t cp = length == 1 ? b : b & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return cp;
}

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Destroys the thread attributes on return, but only when their initialisation succeeded.
struct AttrGuard {
  pthread_attr_t attr;
  bool ok = pthread_attr_init(&attr) == 0;
  ~AttrGuard() {
    if (ok) pthread_attr_destroy(&attr);
  }
};

}  // namespace

shell::Config materialise_config(const std::function<shell::Config()>& build) {
  // Lives on the caller's stack. The thread may use it through a pointer because pthread_join
  // comes before this function returns, and before `result` is read.
  struct Job {
    const std::function<shell::Config()>* build;
    std::optional<shell::Config> result;
  } job{&build, std::nullopt};

  AttrGuard attr;
  if (!attr.ok || pthread_attr_setstacksize(&attr.attr, CONFIG_THREAD_STACK) != 0) {
    fatal("cannot prepare the configuration thread");
  }
  pthread_t thread;
  auto body = [](void* data) -> void* {
    auto* j = static_cast<Job*>(data);
    j->result = (*j->build)();
    return nullptr;
  };
  if (pthread_create(&thread, &attr.attr, body, &job) != 0) {
    fatal("cannot start the configuration thread");
  }
  pthread_join(thread, nullptr);
  if (!job.result) fatal("the configuration record could not be built");
  return std::move(*job.result);
}

shell::Config parse_embedded_config(std::string_view document,
                                    std::span<const unsigned char> icon_rgba, int icon_size) {
  auto config = shell::parse_config(document);
  if (!config) fatal("the embedded configuration is invalid: " + config.error());
  // The sign is tested first, since a negative size would convert to a huge std::size_t. A size of
  // 32 needs 32 * 32 * 4 = 4096 bytes.
  if (icon_size <= 0 || icon_rgba.size() != std::size_t(icon_size) * icon_size * 4) {
    fatal("the embedded window icon is not a square RGBA image");
  }
  config->window_icon = shell::Icon{icon_size, icon_size, {icon_rgba.begin(), icon_rgba.end()}};
  return std::move(*config);
}

bool updates_enabled(const shell::Config& config) {
  const auto* settings = config.facility(UPDATER_FACILITY);
  if (!settings || !settings->is_object()) return false;
  auto key = settings->find("publicKey");
  if (key == settings->end() || !key->is_string()) return false;
  const auto& text = key->get_ref<const std::string&>();
  // decode_at advances `i`, so the loop has no step of its own; an empty key never enters it and
  // counts as no key.
  for (std::size_t i = 0; i < text.size();) {
    if (!is_unicode_white_space(decode_at(text, i))) return true;
  }
  return false;
}

}  // namespace tidewell
