#include "url/host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>

#include "url/code_points.h"
#include "url/percent_encode.h"
#include "url/utf8.h"

namespace tidewell::url::detail {
namespace {

constexpr bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_code_point(char c) {
  auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b <= 0x1F || c == '%' || b == 0x7F;
}

// --- IPv4 ---

// The IPv4 number parser. Values beyond 2^32 are clamped: they fail the range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t CLAMP = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      digit = hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      digit = -1;
    }
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    if (value > CLAMP) value = CLAMP;
  }
  return value;
}

// The "ends in a number" checker.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    if (input.size() == 1) return false;  // a single empty part
    input.remove_suffix(1);
  }
  auto dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// The IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);  // step 2
  while (true) {
    auto dot = input.find('.');
    std::string_view part = input.substr(0, dot);
    if (count == 4) return std::nullopt;  // more than four parts
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

// --- IPv6 ---

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv6 parser.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto c = [&]() -> char { return pointer < input.size() ? input[pointer] : '\0'; };
  auto at_end = [&] { return pointer >= input.size(); };

  if (c() == ':' && !at_end()) {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end() && is_ascii_hex_digit(c())) {
      value = value * 16 + hex_value(c());
      ++pointer;
      ++length;
    }
    if (!at_end() && c() == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at_end() || !is_ascii_digit(c())) return std::nullopt;
        while (!at_end() && is_ascii_digit(c())) {
          int number = c() - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!at_end() && c() == ':') {
      ++pointer;
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The IPv6 serialiser, inside brackets: the first longest run of two or more zero pieces is
// compressed to "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (v >> shift) & 15;
      if (nibble != 0 || started || shift == 0) {
        out += HEX[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Domains ---

struct UidnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// The UTS #46 processor with the URL Standard's flags for beStrict false: CheckBidi, CheckJoiners
// and nontransitional processing on; UseSTD3ASCIIRules off. CheckHyphens and VerifyDnsLength are
// off too, which ICU cannot switch off, so their errors are ignored below. Immutable once opened,
// so one instance serves every thread.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, UidnaDeleter> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) p = nullptr;
    return std::unique_ptr<UIDNA, UidnaDeleter>(p);
  }();
  return instance.get();
}

constexpr std::uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One ToASCII run of ICU; the error bits that apply are left in `errors`.
std::optional<std::string> icu_to_ascii(std::string_view domain, std::uint32_t& errors) {
  const UIDNA* idna = uts46();
  errors = 0;
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    errors = info.errors & ~IGNORED_IDNA_ERRORS;
    if (U_FAILURE(status) || errors != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// True when ICU's mapping table disallows `cp`, tested as the second code point of a label.
bool icu_disallows(UChar32 cp) {
  UChar label[3] = {u'a'};
  int32_t length = 1;
  U16_APPEND_UNSAFE(label, length, cp);
  UChar out[32];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  uidna_labelToUnicode(uts46(), label, length, out, 32, &info, &status);
  return (info.errors & UIDNA_ERROR_DISALLOWED) != 0;
}

void append_utf8(std::string& out, UChar32 cp) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, cp, error);
  if (!error) out.append(buffer, static_cast<std::size_t>(length));
}

// Default-ignorable code points that are assigned, and neither bidi controls nor tag characters,
// which stay disallowed.
bool is_newly_ignored(UChar32 cp) {
  return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
         !u_hasBinaryProperty(cp, UCHAR_BIDI_CONTROL) && !(cp >= 0xE0000 && cp <= 0xE007F) &&
         u_charType(cp) != U_UNASSIGNED;
}

// ICU 72 carries the UTS #46 mapping table of Unicode 15.0. Unicode 15.1 changed the table's
// derivation: capital sharp s maps to "ß" instead of "ss", and code points that 15.0 disallowed
// became ignored when they are default-ignorable, or mapped when they have a lower-case form or a
// canonical decomposition. This applies those changes before ICU sees the domain; what ICU still
// disallows afterwards stays disallowed.
std::string apply_newer_idna_mappings(std::string_view domain, bool remap_disallowed) {
  std::string out;
  out.reserve(domain.size());
  const UNormalizer2* nfc = nullptr;
  if (remap_disallowed) {
    UErrorCode status = U_ZERO_ERROR;
    nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) nfc = nullptr;
  }
  const auto length = static_cast<int32_t>(domain.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 cp;
    U8_NEXT(domain.data(), i, length, cp);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    if (cp == 0x1E9E) {  // LATIN CAPITAL LETTER SHARP S
      append_utf8(out, 0xDF);
      continue;
    }
    if (remap_disallowed && cp >= 0 && icu_disallows(cp)) {
      if (is_newly_ignored(cp)) continue;
      if (UChar32 lower = u_tolower(cp); lower != cp) {
        append_utf8(out, lower);
        continue;
      }
      UChar decomposition[8];
      UErrorCode status = U_ZERO_ERROR;
      int32_t n = nfc == nullptr ? 0 : unorm2_getDecomposition(nfc, cp, decomposition, 8, &status);
      if (U_SUCCESS(status) && n > 0) {
        for (int32_t k = 0; k < n;) {
          UChar32 part;
          U16_NEXT(decomposition, k, n, part);
          append_utf8(out, part);
        }
        continue;
      }
    }
    out.append(domain.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  std::uint32_t errors = 0;
  auto result = icu_to_ascii(apply_newer_idna_mappings(domain, false), errors);
  if (result || (errors & UIDNA_ERROR_DISALLOWED) == 0) return result;
  return icu_to_ascii(apply_newer_idna_mappings(domain, true), errors);
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::optional<std::string> result;
  // An ASCII domain is only lower-cased: its labels, "xn--" ones included, are not validated.
  if (is_ascii(domain)) {
    result.emplace(domain);
    for (char& c : *result) c = ascii_lower(c);
  } else {
    result = uts46_to_ascii(domain);
    if (!result) return std::nullopt;
  }
  if (result->empty()) return std::nullopt;
  for (char c : *result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Step 1: an IPv6 address in brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // Step 2: the opaque-host parser.
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    std::string out;
    append_percent_encoded(out, input, C0_CONTROL_SET);
    return out;
  }
  // Steps 4 to 9: a domain, or an IPv4 address when it ends in a number.
  std::optional<std::string> ascii;
  if (input.find('%') == std::string_view::npos) {
    ascii = domain_to_ascii(input);  // nothing to decode; the input is well-formed already
  } else {
    std::string decoded = percent_decode(input);
    if (!is_valid_utf8(decoded)) decoded = replace_invalid_utf8(decoded);
    ascii = domain_to_ascii(decoded);
  }
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace tidewell::url::detail
