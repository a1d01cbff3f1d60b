// libFuzzer target: arbitrary bytes as a URL, alone and against a base that the first line of the
// input chooses. Whatever parses must serialise to an href that parses to the same href, and the
// getters and the origin must not fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

void check_round_trip(const tidewell::url::Url& url) {
  const std::string href = url.href();
  auto again = tidewell::url::parse(href);
  if (!again || again->href() != href) std::abort();
  // The getters and the origin touch every component.
  std::size_t total = url.protocol().size() + url.username().size() + url.password().size() +
                      url.host().size() + url.hostname().size() + url.port().size() +
                      url.pathname().size() + url.search().size() + url.hash().size() +
                      url.origin().serialize().size();
  if (total == 0) std::abort();  // the protocol alone is never empty
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto url = tidewell::url::parse(bytes)) check_round_trip(*url);

  // "base\ninput": the first line is the base, the rest the input.
  auto newline = bytes.find('\n');
  if (newline != std::string_view::npos) {
    auto base = tidewell::url::parse(bytes.substr(0, newline));
    if (base) {
      if (auto url = tidewell::url::parse(bytes.substr(newline + 1), &*base))
        check_round_trip(*url);
    }
  }
  // A fixed hierarchical base, and one with an opaque path.
  static const auto http_base = tidewell::url::parse("https://user:pw@example.com:8080/a/b?q#f");
  static const auto file_base = tidewell::url::parse("file:///C:/dir/file");
  static const auto opaque_base = tidewell::url::parse("data:text/plain,x");
  for (const auto* base : {&http_base, &file_base, &opaque_base}) {
    if (auto url = tidewell::url::parse(bytes, &**base)) check_round_trip(*url);
  }

  // Form encoding: serialise(parse(x)) is a fixed point of parse-then-serialise.
  auto serialized =
      tidewell::url::serialize_form_urlencoded(tidewell::url::parse_form_urlencoded(bytes));
  if (tidewell::url::serialize_form_urlencoded(tidewell::url::parse_form_urlencoded(serialized)) !=
      serialized) {
    std::abort();
  }
  return 0;
}
