/*
 * Builds what the update tests run against: temporary folders, files, minisign keys and
 * signatures, certificates, and two loopback endpoints. External tools go through run, with
 * variable paths passed through quote, and a tool that fails becomes an exception, so a test does
 * not go on with half-made material. Keys must exist before a file is signed, and certificates
 * before a TestServer starts, since it is given their paths. Folders, the server process and the
 * listening socket are released by the destructors of the objects that hold them.
 */
#include "support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sodium.h>

extern char** environ;

namespace tidewell::updates::test_support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tidewell-updates-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds the
  // real folder name only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool run(const std::string& command) {
  // Zero means that the shell ran and the command exited 0; a failed start, a signal or any other
  // exit code gives false.
  return std::system(command.c_str()) == 0;
}

std::string quote(const std::string& text) {
  std::string out = "'";
  // Nothing is special inside single quotes except the quote itself, so each one closes the
  // string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  // Stream-buffer iterators deliver every byte, including the whitespace that formatted extraction
  // would skip.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& file) {
  const auto bytes = read_bytes(file);
  return {bytes.begin(), bytes.end()};
}

void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since writing to a stream in a failed state leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_text(const fs::path& file, const std::string& text) {
  write_bytes(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string base64(const std::string& bytes) {
  // The encoded length includes a terminating NUL: 3 bytes need 4 characters plus the NUL, so 5
  // are reserved and 4 remain after the resize.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_of_file(const fs::path& file) {
  return base64(read_text(file));
}

SigningKey make_signing_key(const fs::path& dir, const std::string& name) {
  SigningKey key{dir / (name + ".pub"), dir / (name + ".sec"), ""};
  // -W makes a key without a password, so that later signing does not stop at a prompt; -f
  // overwrites files of the same name.
  if (!run("minisign -G -W -f -p " + quote(key.public_file) + " -s " + quote(key.secret_file) +
           " >/dev/null")) {
    throw std::runtime_error("minisign -G failed");
  }
  key.public_key = base64_of_file(key.public_file);
  return key;
}

std::string sign_file(const SigningKey& key, const fs::path& file,
                      const std::string& trusted_comment, bool legacy) {
  const fs::path signature = file.string() + ".minisig";
  // An old signature goes first, so the one read back below can only come from this run. A missing
  // file is no error here.
  fs::remove(signature);
  if (!run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quote(key.secret_file) +
           " -m " + quote(file) + " -x " + quote(signature) + " -t " + quote(trusted_comment) +
           " >/dev/null")) {
    throw std::runtime_error("minisign -S failed");
  }
  return base64_of_file(signature);
}

TestCa make_test_ca(const fs::path& dir, const std::string& subject_alt_name) {
  TestCa ca{dir / "ca.pem", dir / "server.pem", dir / "server.key", ""};
  const auto ec = std::string(" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes");
  // Must be written before the commands run, as the last one reads it through -extfile. Clients
  // match the host they connect to against subjectAltName, not against the subject set below.
  write_text(dir / "server.ext", "subjectAltName=" + subject_alt_name +
                                     "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const std::string commands =
      "cd " + quote(dir) + " && openssl req -x509" + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tidewell Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " && openssl req" +
      ec +
      " -keyout server.key -out server.csr -subj /CN=tidewell-test"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext";
  // The parentheses make the redirection cover the whole chain, not just its last command.
  if (!run("(" + commands + ") >/dev/null 2>&1")) throw std::runtime_error("openssl failed");
  ca.ca_text = read_text(ca.ca_pem);
  return ca;
}

TestServer::TestServer(const TestCa& ca, const fs::path& root, const fs::path& log, int port) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, through which it reports its port.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string python = TIDEWELL_TEST_PYTHON, script = TIDEWELL_TEST_SERVER;
  const std::string args[] = {python, script, ca.server_pem,       ca.server_key,
                              root,   log,    std::to_string(port)};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must therefore outlive the spawn call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the write end, or the read loop below would never see end
  // of file if the child died silently.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the test server");
  }
  std::string line;
  // Blocks until the server prints a whole line or closes its output; "43211" and a newline give
  // port 43211.
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  port_ = std::atoi(line.c_str());
  // atoi gives 0 for empty or non-numeric text. The child is stopped and reaped here because the
  // destructor does not run when a constructor throws.
  if (port_ <= 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the test server did not report its port");
  }
}

TestServer::~TestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for the process to be gone, so it cannot still be using the served folder when that is
    // removed afterwards.
    waitpid(pid_, nullptr, 0);
  }
}

std::string TestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// The kernel completes handshakes for queued connections without accept, so a client connects and
// then waits for a TLS reply that does not come.
SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still has port 0, so bind lets the system choose one; getsockname then overwrites
  // address with the real port, which is read below.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd_, 8) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  close(fd_);
}

std::string SilentListener::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace tidewell::updates::test_support
