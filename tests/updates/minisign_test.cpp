/*
 * Checks verify_archive against real signatures of one generated archive, then against damaged
 * ones. The suite makes the keys and the archive once, and sign() produces a signature text with
 * the trusted comment a test asks for. To damage a single line, a test decodes the text with
 * lines_of, edits the line and encodes it again with text_of. The tests only read the shared
 * material, so their order does not matter.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace tidewell::updates {
namespace {

using namespace test_support;

// Keys and an archive shared by the tests of this file; minisign itself makes the keys.
struct Material {
  // Must stay the first member: the initializers below use dir.path, and members are initialized
  // in order of declaration.
  TempDir dir;
  SigningKey key = make_signing_key(dir.path, "maker");
  SigningKey other_key = make_signing_key(dir.path, "other");
  fs::path archive = dir.path / "tidewell.tar.gz";
};

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    material_ = std::make_unique<Material>();
    std::vector<std::uint8_t> bytes(300000);
    // Keeps the low 8 bits: 0, 239, 222 and so on. The factor is odd, so every block of 256 bytes
    // holds each value once.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919);
    write_bytes(material_->archive, bytes);
  }
  static void TearDownTestSuite() { material_.reset(); }

  // Reads the file anew on each call, so a test may alter its copy and call again for the original
  // bytes.
  static std::vector<std::uint8_t> archive() { return read_bytes(material_->archive); }
  // A null key stands for the suite's main key, the one whose public half the tests verify with.
  static std::string sign(const std::string& comment, bool legacy = false,
                          const SigningKey* key = nullptr) {
    return sign_file(key ? *key : material_->key, material_->archive, comment, legacy);
  }
  static std::unique_ptr<Material> material_;
};
std::unique_ptr<Material> Minisign::material_;

// The decoded lines of a signature text, and back.
std::vector<std::string> lines_of(const std::string& signature_text) {
  // Base64 decodes to fewer bytes than it has characters, so a buffer of the input's size is
  // enough; it is cut to the real length afterwards.
  std::string file(signature_text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                    signature_text.data(), signature_text.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  file.resize(length);
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line: "a\nb\n" gives a and b, while "a\nb" gives just
  // a.
  for (std::size_t start = 0, nl; (nl = file.find('\n', start)) != std::string::npos;
       start = nl + 1) {
    lines.push_back(file.substr(start, nl - start));
  }
  return lines;
}

// The last line gets its ending too, so with the default eol lines_of returns the same lines
// again.
std::string text_of(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string file;
  for (const auto& line : lines) file += line + eol;
  return base64(file);
}

struct SignedCase {
  const char* name;
  std::string comment;
  bool legacy;
  bool other_key;
  const char* version;
  std::optional<ErrorKind> error;
};

// The version claim is the first tab-separated field that starts with "version:". Without one, any
// version passes. Semantic versions are compared without leading v characters but with build
// metadata, so 1.2.3+7 does not match 1.2.3; other claims must match as text.
TEST_F(Minisign, VerifiesWhatTheMinisignToolSigned) {
  const SignedCase cases[] = {
      {"prehashed", "timestamp:1\tfile:tidewell.tar.gz\tversion:1.2.3", false, false, "1.2.3", {}},
      {"legacy", "timestamp:1\tfile:tidewell.tar.gz\tversion:1.2.3", true, false, "1.2.3", {}},
      {"leading v in the comment", "version:vv1.2.3-rc.1", false, false, "1.2.3-rc.1", {}},
      {"no version field is accepted",
       "timestamp:1\tfile:tidewell.tar.gz",
       false,
       false,
       "9.0.0",
       {}},
      {"a field merely containing version:", "file:version:2.0.0", false, false, "1.2.3", {}},
      {"the first version field counts", "version:1.2.3\tversion:2.0.0", false, false, "1.2.3", {}},
      {"another version", "timestamp:1\tversion:1.2.4", false, false, "1.2.3",
       ErrorKind::VersionMismatch},
      {"other build metadata", "version:1.2.3+7", true, false, "1.2.3", ErrorKind::VersionMismatch},
      {"not a semantic version, same text", "version:nightly", false, false, "nightly", {}},
      {"not a semantic version, other text", "version:nightly", false, false, "1.2.3",
       ErrorKind::VersionMismatch},
      {"another key", "version:1.2.3", false, true, "1.2.3", ErrorKind::KeyIdMismatch},
  };
  const auto bytes = archive();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signature = sign(c.comment, c.legacy, c.other_key ? &material_->other_key : nullptr);
    // The public key is the main one in each row, so the row signed with other_key fails on the
    // key id although its version matches.
    const auto result = verify_archive(bytes, signature, material_->key.public_key, c.version);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, *c.error) << result.error().message;
    } else {
      EXPECT_TRUE(result) << result.error().message;
    }
  }
}

TEST_F(Minisign, RejectsTamperedArchivesAndComments) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const auto signature = sign("timestamp:1\tversion:1.2.3", legacy);
    auto bytes = archive();
    // Shows that the untouched pair passes, so the failures below come from the edits.
    ASSERT_TRUE(verify_archive(bytes, signature, material_->key.public_key, "1.2.3"));

    // One flipped bit, in byte 150000 of 300000, leaves the length unchanged; the pop_back below
    // covers a changed length.
    bytes[bytes.size() / 2] ^= 0x01;
    auto result = verify_archive(bytes, signature, material_->key.public_key, "1.2.3");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::BadSignature);

    bytes = archive();
    bytes.pop_back();
    EXPECT_FALSE(verify_archive(bytes, signature, material_->key.public_key, "1.2.3"));

    // The comment edited to claim another version: the global signature no longer matches.
    auto lines = lines_of(signature);
    ASSERT_EQ(lines.size(), 4u);
    lines[2] = "trusted comment: timestamp:1\tversion:1.2.4";
    // Asks for 1.2.4, the version the edited comment claims, so a version check alone would accept
    // it.
    result = verify_archive(archive(), text_of(lines), material_->key.public_key, "1.2.4");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::BadSignature);

    // Carriage returns at line ends, as a file edited elsewhere may have them, change nothing.
    lines = lines_of(signature);
    EXPECT_TRUE(
        verify_archive(archive(), text_of(lines, "\r\n"), material_->key.public_key, "1.2.3"));
  }
}

TEST_F(Minisign, MalformedSignaturesAndKeysFailCleanly) {
  const auto signature = sign("version:1.2.3");
  const auto good = lines_of(signature);
  ASSERT_EQ(good.size(), 4u);
  auto with = [&](std::size_t index, std::string line) {
    auto lines = good;
    lines[index] = std::move(line);
    return text_of(lines);
  };
  // The struct keeps its full length as long as alg has two characters, so the algorithm is what
  // gets tested, not the size.
  auto sig_struct_with_algorithm = [&](std::string alg) {
    std::string bytes(SIG_STRUCT_BYTES, 'k');
    bytes.replace(0, 2, alg);
    return base64(bytes);
  };
  const std::string bad_signatures[] = {
      "",
      "not Base64!",
      signature.substr(0, signature.size() - 1),  // padding cut
      base64("only one line\n"),
      text_of({good[0], good[1], good[2]}),
      text_of({good[0], good[1], good[2], good[3], "a fifth line"}),
      with(1, ""),
      with(1, good[1].substr(4)),
      with(1, good[1] + "AAAA"),
      with(1, sig_struct_with_algorithm("Xd")),
      with(1, sig_struct_with_algorithm("ed")),
      with(2, "untrusted comment: version:1.2.3"),
      with(2, "trusted comment:version:1.2.3"),
      with(3, good[3].substr(0, 40)),
      with(3, "@@@@"),
      with(0, "comment \xff\xfe not UTF-8"),
      with(0, "overlong \xc0\xaf"),
      base64(std::string("\0\0\0\0", 4)),
  };
  const auto bytes = archive();
  for (const auto& text : bad_signatures) {
    const auto result = verify_archive(bytes, text, material_->key.public_key, "1.2.3");
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidSignature) << result.error().message;
  }
  // Every truncation of a good signature text is a clean failure.
  for (std::size_t n = 0; n < signature.size(); ++n) {
    // Starts with the empty text and stops one character short, because the complete text would
    // verify. The error kind is left open.
    EXPECT_FALSE(verify_archive(bytes, signature.substr(0, n), material_->key.public_key, "1.2.3"));
  }

  const auto key_lines = lines_of(material_->key.public_key);
  ASSERT_EQ(key_lines.size(), 2u);
  std::string key_struct(PUBLIC_KEY_STRUCT_BYTES, 'k');
  key_struct.replace(0, 2, "Xd");
  // The signature in these calls is the good one, so the error must come from the key. The altered
  // struct has the right length but unknown algorithm letters.
  const std::string bad_keys[] = {
      "",
      "%%%",
      base64("untrusted comment: only a comment"),
      text_of({key_lines[0], key_lines[1].substr(8)}),
      text_of({key_lines[0], base64(key_struct)}),
      text_of({key_lines[1]}),  // the key line must be the second
  };
  for (const auto& key : bad_keys) {
    const auto result = verify_archive(bytes, signature, key, "1.2.3");
    ASSERT_FALSE(result) << key;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidPublicKey) << result.error().message;
  }
}

}  // namespace
}  // namespace tidewell::updates
