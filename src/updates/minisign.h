// minisign public keys and signatures, decoded and verified with libsodium. Keys and signature
// files travel as the Base64 of the whole file text, as the update configuration and the update
// manifest carry them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "updates/error.h"

namespace tidewell::updates {

// Format constants, named as the minisign format names them.
inline constexpr std::string_view SIGALG = "Ed";         // Ed25519 over the data itself
inline constexpr std::string_view SIGALG_HASHED = "ED";  // Ed25519 over BLAKE2b-512 of the data
inline constexpr std::size_t SIGALG_BYTES = 2;
inline constexpr std::size_t KEYNUMBYTES = 8;
inline constexpr std::size_t PUBLICKEYBYTES = 32;  // crypto_sign_PUBLICKEYBYTES
inline constexpr std::size_t SIGNATUREBYTES = 64;  // crypto_sign_BYTES
inline constexpr std::size_t PREHASHBYTES = 64;    // BLAKE2b-512, crypto_generichash_BYTES_MAX
inline constexpr std::size_t PUBLIC_KEY_STRUCT_BYTES = SIGALG_BYTES + KEYNUMBYTES + PUBLICKEYBYTES;
inline constexpr std::size_t SIG_STRUCT_BYTES = SIGALG_BYTES + KEYNUMBYTES + SIGNATUREBYTES;
inline constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
// The one field of the trusted comment this application reads: the version the signature is for.
inline constexpr std::string_view VERSION_FIELD_PREFIX = "version:";
inline constexpr char TRUSTED_COMMENT_FIELD_SEPARATOR = '\t';

struct PublicKey {
  std::array<std::uint8_t, SIGALG_BYTES> algorithm{};
  std::array<std::uint8_t, KEYNUMBYTES> key_id{};
  std::array<std::uint8_t, PUBLICKEYBYTES> key{};
};

struct Signature {
  std::array<std::uint8_t, SIGALG_BYTES> algorithm{};
  std::array<std::uint8_t, KEYNUMBYTES> key_id{};
  std::array<std::uint8_t, SIGNATUREBYTES> signature{};
  std::string trusted_comment;  // the text after TRUSTED_COMMENT_PREFIX
  std::array<std::uint8_t, SIGNATUREBYTES> global_signature{};
};

// Base64 of a public-key file: a free comment line, then the Base64 of the key structure.
std::expected<PublicKey, Error> decode_public_key(std::string_view file_base64);

// Base64 of a signature file: a free comment line, the Base64 of the signature structure, the
// trusted comment line, and the Base64 of the global signature.
std::expected<Signature, Error> decode_signature(std::string_view file_base64);

// Key id, the signature over the data (or its hash), then the global signature over the
// signature bytes and the trusted comment.
std::expected<void, Error> verify_signature(const PublicKey& key, const Signature& signature,
                                            std::span<const std::uint8_t> data);

// A "version:" field in the trusted comment must name `version`; no such field is accepted.
std::expected<void, Error> check_version_binding(std::string_view trusted_comment,
                                                 std::string_view version);

// Everything an archive must pass before it is kept: decoding, signatures, version binding.
std::expected<void, Error> verify_archive(std::span<const std::uint8_t> archive,
                                          std::string_view signature_text,
                                          std::string_view public_key, std::string_view version);

}  // namespace tidewell::updates
