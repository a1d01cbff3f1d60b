// Helpers of the update tests: temporary folders, commands, minisign keys made by the real
// minisign tool, a test CA made by openssl, and the loopback HTTPS server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tidewell::updates::test_support {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs a shell command; true when it exits 0. Output is discarded unless redirected.
bool run(const std::string& command);
std::string quote(const std::string& text);

std::vector<std::uint8_t> read_bytes(const fs::path& file);
std::string read_text(const fs::path& file);
void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes);
void write_text(const fs::path& file, const std::string& text);
std::string base64(const std::string& bytes);
std::string base64_of_file(const fs::path& file);

// A passwordless minisign key pair generated in `dir`.
struct SigningKey {
  fs::path public_file;
  fs::path secret_file;
  std::string public_key;  // Base64 of the public-key file, as the application holds it
};
SigningKey make_signing_key(const fs::path& dir, const std::string& name);

// Signs `file` with minisign ("-l" for a legacy signature); returns the signature text.
std::string sign_file(const SigningKey& key, const fs::path& file,
                      const std::string& trusted_comment, bool legacy);

// A CA and a server certificate it issued, valid for `subject_alt_name`.
struct TestCa {
  fs::path ca_pem;
  fs::path server_pem;
  fs::path server_key;
  std::string ca_text;
};
TestCa make_test_ca(const fs::path& dir,
                    const std::string& subject_alt_name = "IP:127.0.0.1,DNS:localhost");

// The HTTPS test server, serving `root`; stopped (by its process id) when destroyed. Port 0: an
// ephemeral one.
class TestServer {
 public:
  TestServer(const TestCa& ca, const fs::path& root, const fs::path& log, int port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A TCP listener on 127.0.0.1 that never accepts: connections open and then nothing ever comes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string url(const std::string& path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tidewell::updates::test_support
