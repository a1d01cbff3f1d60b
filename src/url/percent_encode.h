// The WHATWG URL Standard's percent-encode sets as constexpr 256-bit tables, and percent-encoding
// and -decoding over UTF-8 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidewell::url::detail {

class EncodeSet {
 public:
  constexpr bool contains(unsigned char b) const { return (bits_[b >> 6] >> (b & 63)) & 1; }
  constexpr bool contains(char c) const { return contains(static_cast<unsigned char>(c)); }

  // The set plus the given ASCII bytes.
  constexpr EncodeSet with(std::string_view extra) const {
    EncodeSet s = *this;
    for (char c : extra) {
      auto b = static_cast<unsigned char>(c);
      s.bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    return s;
  }

  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (unsigned b = 0; b < 256; ++b) {
      if (b <= 0x1F || b > 0x7E) s.bits_[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    return s;
  }

 private:
  std::array<std::uint64_t, 4> bits_{};
};

inline constexpr EncodeSet C0_CONTROL_SET = EncodeSet::c0_control();
inline constexpr EncodeSet FRAGMENT_SET = C0_CONTROL_SET.with(" \"<>`");
inline constexpr EncodeSet QUERY_SET = C0_CONTROL_SET.with(" \"#<>");
inline constexpr EncodeSet SPECIAL_QUERY_SET = QUERY_SET.with("'");
inline constexpr EncodeSet PATH_SET = QUERY_SET.with("?^`{}");
inline constexpr EncodeSet USERINFO_SET = PATH_SET.with("/:;=@[\\]^|");
inline constexpr EncodeSet COMPONENT_SET = USERINFO_SET.with("$%&+,");
inline constexpr EncodeSet FORM_URLENCODED_SET = COMPONENT_SET.with("!'()~");

inline constexpr char UPPER_HEX[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char b) {
  out += '%';
  out += UPPER_HEX[b >> 4];
  out += UPPER_HEX[b & 15];
}

// Appends `input` to `out`, percent-encoding every byte in `set`. The input is UTF-8, so encoding
// byte by byte is the Standard's "UTF-8 percent-encode" of each code point.
inline void append_percent_encoded(std::string& out, std::string_view input, const EncodeSet& set) {
  std::size_t run = 0;  // start of the pending run of bytes that need no encoding
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto b = static_cast<unsigned char>(input[i]);
    if (set.contains(b)) {
      out.append(input.data() + run, i - run);
      append_percent_encoded_byte(out, b);
      run = i + 1;
    }
  }
  out.append(input.data() + run, input.size() - run);
}

// The Standard's percent-decode: "%" and two hex digits become that byte; anything else is kept.
std::string percent_decode(std::string_view input);

}  // namespace tidewell::url::detail
