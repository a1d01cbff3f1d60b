/*
 * Converts between form-encoded text and a list of name and value pairs, keeping order and
 * duplicates. Parsing splits at the raw separators before decoding, so an encoded "&" or "=" stays
 * inside its name or value.
 */
#include "url/form_urlencoded.h"

#include "url/percent_encode.h"
#include "url/utf8.h"

namespace tidewell::url {
namespace {

// "+" becomes a space, then percent-decoding, then UTF-8 decoding with U+FFFD for ill-formed bytes.
std::string decode_form_component(std::string_view bytes) {
  // The order matters: "a+b%2Bc" becomes "a b+c", whereas decoding first would turn the encoded
  // plus into a space too.
  std::string plus_replaced(bytes);
  for (char& c : plus_replaced) {
    if (c == '+') c = ' ';
  }
  std::string decoded = detail::percent_decode(plus_replaced);
  if (!detail::is_valid_utf8(decoded)) return detail::replace_invalid_utf8(decoded);
  return decoded;
}

void append_form_component(std::string& out, std::string_view text) {
  // The form set encodes everything but ASCII alphanumerics and * - . _ ; space becomes "+".
  std::string valid;
  // The repaired copy lives in `valid`, declared outside this block because `text` views it during
  // the loop.
  if (!detail::is_valid_utf8(text)) {
    valid = detail::replace_invalid_utf8(text);
    text = valid;
  }
  for (char c : text) {
    if (c == ' ') {
      out += '+';
    } else if (detail::FORM_URLENCODED_SET.contains(c)) {
      detail::append_percent_encoded_byte(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  while (!input.empty()) {
    auto amp = input.find('&');
    std::string_view piece = input.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would never end.
    input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty value.
    std::string_view name = piece.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair writes "=", so `out` is empty only before the first pair.
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

}  // namespace tidewell::url
