/*
 * Checks and repairs UTF-8: both public functions walk the input with one shared sequence
 * classifier, the first stopping at the first ill-formed sequence, the second writing U+FFFD for
 * it and going on.
 */
#include "url/utf8.h"

namespace tidewell::url::detail {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed; in that case `maximal`
// holds the length of its maximal subpart (at least 1), which one U+FFFD replaces.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  maximal = 1;
  if (b < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 exclude overlong
  // forms, ED excludes surrogates and F4 excludes values above U+10FFFF. Later bytes use the full
  // range again.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char c = at(i + k);
    if (c < lower || c > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
    // Counts the bytes accepted so far: for E2 82 41 it ends at 2, so one U+FFFD replaces E2 82
    // and "A" is kept.
    maximal = k + 1;
  }
  return need + 1;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view input) {
  std::size_t i = 0;
  while (i < input.size()) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t maximal;
    std::size_t n = sequence_length(input, i, maximal);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

std::string replace_invalid_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t maximal;
    std::size_t n = sequence_length(input, i, maximal);
    if (n == 0) {
      out += REPLACEMENT;
      i += maximal;
    } else {
      out.append(input.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tidewell::url::detail
