/*
 * Turns Base64-wrapped minisign key and signature files into fixed-size structures and checks an
 * archive against them with libsodium. verify_archive is the whole path: both texts are decoded,
 * the signature over the archive is checked, then the one over the trusted comment, and only then
 * is the comment read for a version. Each decoder unwraps twice, first the whole file and then
 * single lines of it. Failures come back as Error values, and the first one ends the run. The only
 * state kept between calls is whether libsodium started.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "updates/semver.h"

namespace tidewell::updates {
namespace {

// The arrays of these sizes go to libsodium as bare pointers, so a size that differed from the
// library's would make it read or write past them.
static_assert(PUBLICKEYBYTES == crypto_sign_PUBLICKEYBYTES);
static_assert(SIGNATUREBYTES == crypto_sign_BYTES);
static_assert(PREHASHBYTES == crypto_generichash_BYTES_MAX);

// sodium_init is idempotent and safe to call from any thread.
bool sodium_ready() {
  // The static is set once, on first use, and a failed start is remembered for the rest of the
  // process. sodium_init returns 1 when already started, so only a negative result counts as
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard Base64 (RFC 4648, padded), whole input, nothing ignored.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Three bytes per four characters, with three spare for a length that is not a multiple of four.
  // A 56-character key line gets room for 45 bytes and decodes to 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium stops at the first foreign character without
  // reporting an error. Comparing that pointer with the end of the text is what rejects trailing
  // input, even a single newline.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lead byte gives the number of continuation bytes, its own payload bits and the smallest code
// point that needs this length. Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // i is below the size here, so the subtraction cannot wrap. A sequence cut off by the end of
    // the text fails before s[i + k] is read.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past Unicode's end and surrogates. C0 80 decodes to 0, below
    // its minimum of 0x80, and F4 90 80 80 decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Lines split on "\n", each without a trailing "\r", as the minisign tool reads its files.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's buffer, which must outlive them. There is at least one line
  // even for empty text, and text ending in a newline yields a last empty line.
  std::vector<std::string_view> lines;
  while (true) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads two bytes without a length check, so callers compare the structure's size first.
bool has_known_algorithm(std::span<const std::uint8_t> bytes) {
  const std::string_view alg(reinterpret_cast<const char*>(bytes.data()), SIGALG_BYTES);
  return alg == SIGALG || alg == SIGALG_HASHED;
}

// Cuts N bytes off the front and moves the span past them, so the order of calls has to follow the
// layout of the structure. The span must still hold N bytes.
template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t>& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  bytes = bytes.subspan(N);
  return out;
}

Error key_error(std::string message) {
  return {ErrorKind::InvalidPublicKey, std::move(message)};
}
Error signature_error(std::string message) {
  return {ErrorKind::InvalidSignature, std::move(message)};
}

}  // namespace

std::expected<PublicKey, Error> decode_public_key(std::string_view file_base64) {
  const auto file = base64_decode(file_base64);
  if (!file) return std::unexpected(key_error("public key is not valid Base64"));
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = split_lines(text);
  // The comment line is not examined, and lines after the second are ignored.
  if (lines.size() < 2) return std::unexpected(key_error("public key has no key line"));
  const auto bytes = base64_decode(lines[1]);
  // 2 algorithm bytes, 8 of key id and 32 of key make exactly 42, which lets the three take calls
  // below run without checks.
  if (!bytes || bytes->size() != PUBLIC_KEY_STRUCT_BYTES) {
    return std::unexpected(key_error("public key line is not a minisign public key"));
  }
  std::span<const std::uint8_t> rest(*bytes);
  if (!has_known_algorithm(rest)) {
    return std::unexpected(key_error("public key has an unknown algorithm"));
  }
  PublicKey key;
  key.algorithm = take<SIGALG_BYTES>(rest);
  key.key_id = take<KEYNUMBYTES>(rest);
  key.key = take<PUBLICKEYBYTES>(rest);
  return key;
}

std::expected<Signature, Error> decode_signature(std::string_view file_base64) {
  const auto file = base64_decode(file_base64);
  if (!file) return std::unexpected(signature_error("signature is not valid Base64"));
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  if (!valid_utf8(text)) return std::unexpected(signature_error("signature is not UTF-8 text"));
  const auto lines = split_lines(text);
  // Four lines; only empty lines (the file's final newline) may follow.
  if (lines.size() < 4 ||
      !std::all_of(lines.begin() + 4, lines.end(), [](auto l) { return l.empty(); })) {
    return std::unexpected(signature_error("signature is not four lines"));
  }
  const auto sig = base64_decode(lines[1]);
  // 2 + 8 + 64 = 74 bytes, again exact.
  if (!sig || sig->size() != SIG_STRUCT_BYTES) {
    return std::unexpected(signature_error("signature line is not a minisign signature"));
  }
  std::span<const std::uint8_t> rest(*sig);
  if (!has_known_algorithm(rest)) {
    return std::unexpected(signature_error("signature has an unknown algorithm"));
  }
  if (!lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) {
    return std::unexpected(signature_error("signature has no trusted comment"));
  }
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != SIGNATUREBYTES) {
    return std::unexpected(signature_error("global signature is malformed"));
  }
  Signature out;
  out.algorithm = take<SIGALG_BYTES>(rest);
  out.key_id = take<KEYNUMBYTES>(rest);
  out.signature = take<SIGNATUREBYTES>(rest);
  // The prefix is dropped because the global signature covers only the text after it. split_lines
  // has already removed a trailing carriage return, so that is not part of the signed text either.
  out.trusted_comment = std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

std::expected<void, Error> verify_signature(const PublicKey& key, const Signature& signature,
                                            std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(Error{ErrorKind::BadSignature, "libsodium failed"});
  // Gives the wrong key an error of its own. A matching id proves nothing; the signature checks
  // below do.
  if (signature.key_id != key.key_id) {
    return std::unexpected(Error{ErrorKind::KeyIdMismatch, "signature was made with another key"});
  }
  const std::string_view alg(reinterpret_cast<const char*>(signature.algorithm.data()),
                             SIGALG_BYTES);
  // Starts as a failure, so an algorithm that matches neither branch is refused. Signature is a
  // plain struct and need not come from decode_signature.
  int rc = -1;
  // The signature's algorithm picks the branch; the key's is not consulted.
  if (alg == SIGALG_HASHED) {
    std::array<std::uint8_t, PREHASHBYTES> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                     key.key.data());
  } else if (alg == SIGALG) {
    rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                     key.key.data());
  }
  if (rc != 0) {
    return std::unexpected(Error{ErrorKind::BadSignature, "signature does not match the archive"});
  }
  // The 64 signature bytes followed by the comment, so a 20-byte comment gives an 84-byte message.
  // Including the signature ties the comment to this archive and keeps it from being moved to
  // another.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return std::unexpected(
        Error{ErrorKind::BadSignature, "global signature does not match the trusted comment"});
  }
  return {};
}

std::expected<void, Error> check_version_binding(std::string_view trusted_comment,
                                                 std::string_view version) {
  std::optional<std::string_view> signed_version;
  // Walks the tab-separated fields and stops at the first version field; later ones are not looked
  // at. In "a:1<tab>version:1.2.3" the second field yields "1.2.3".
  for (std::string_view rest = trusted_comment;;) {
    const auto sep = rest.find(TRUSTED_COMMENT_FIELD_SEPARATOR);
    const auto field = rest.substr(0, sep);
    if (field.starts_with(VERSION_FIELD_PREFIX)) {
      signed_version = field.substr(VERSION_FIELD_PREFIX.size());
      break;
    }
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  if (!signed_version) return {};
  const auto a = parse_semver_ignoring_v(*signed_version);
  const auto b = parse_semver_ignoring_v(version);
  // When both sides parse, "v1.2.3" matches "1.2.3", but build metadata counts, so 1.2.3+1 and
  // 1.2.3+2 differ. Otherwise the texts must be identical, as for "nightly".
  const bool same = a && b ? *a == *b : *signed_version == version;
  if (!same) {
    return std::unexpected(Error{ErrorKind::VersionMismatch, "archive is signed for version " +
                                                                 std::string(*signed_version) +
                                                                 ", not " + std::string(version)});
  }
  return {};
}

std::expected<void, Error> verify_archive(std::span<const std::uint8_t> archive,
                                          std::string_view signature_text,
                                          std::string_view public_key, std::string_view version) {
  const auto key = decode_public_key(public_key);
  if (!key) return std::unexpected(key.error());
  const auto signature = decode_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // Must come before the version check, which relies on a comment whose signature has been
  // verified.
  if (auto ok = verify_signature(*key, *signature, archive); !ok) return ok;
  return check_version_binding(signature->trusted_comment, version);
}

}  // namespace tidewell::updates
