/*
 * Turns an endpoint template into the address to request. Placeholders are filled in as plain text
 * first and only the result is parsed, so the https test applies to the final URL rather than to
 * the template. Text that fails either test comes back as InvalidUrl, with the filled-in endpoint
 * in the message.
 */
#include "updates/endpoint.h"

#include <array>
#include <utility>

#include "url/url.h"

namespace tidewell::updates {
namespace {

// "+" would read as a space in a query, so it is encoded along with controls and non-ASCII.
std::string encode_version(std::string_view version) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : version) {
    // Unsigned, so that a byte from 0x80 up gives table indexes of 0 to 15 and not negative ones.
    // As an example, "1.2.0+7" becomes "1.2.0%2B7".
    const auto c = static_cast<unsigned char>(ch);
    if (c == '+' || c < 0x20 || c >= 0x7F) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that contains the pattern itself
  // cannot keep the loop running forever.
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string replace_placeholders(std::string_view endpoint, const Target& target,
                                 std::string_view current_version) {
  const std::array<std::pair<std::string_view, std::string>, 4> values = {{
      {"current_version", encode_version(current_version)},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.installer_kind.value_or("unknown")},
  }};
  std::string text(endpoint);
  for (const auto& [name, value] : values) {
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  return text;
}

std::expected<std::string, Error> endpoint_url(std::string_view endpoint, const Target& target,
                                               std::string_view current_version) {
  const auto text = replace_placeholders(endpoint, target, current_version);
  const auto url = tidewell::url::parse(text);
  if (!url) return std::unexpected(Error{ErrorKind::InvalidUrl, "endpoint is not a URL: " + text});
  if (url->scheme() != "https") {
    return std::unexpected(Error{ErrorKind::InvalidUrl, "endpoint is not https: " + text});
  }
  return url->href();
}

}  // namespace tidewell::updates
