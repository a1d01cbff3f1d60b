// Peak memory of downloading a 100 MB archive from a loopback HTTPS server and verifying it, as
// the update thread does. Prints the archive size, the process's peak resident size before and
// after, and their ratio to the archive size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "support.h"
#include "updates/updater.h"

namespace {

using namespace tidewell::updates;
using namespace tidewell::updates::test_support;

constexpr std::size_t ARCHIVE_BYTES = 100'000'000;

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB on Linux
}

// Written in 1 MiB pieces so that making the archive does not itself raise the peak.
void write_archive(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t written = 0; written < ARCHIVE_BYTES; written += chunk.size()) {
    for (auto& b : chunk) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<char>(x);
    }
    out.write(chunk.data(),
              static_cast<std::streamsize>(std::min(chunk.size(), ARCHIVE_BYTES - written)));
  }
}

}  // namespace

int main() {
  TempDir dir;
  const auto root = dir.path / "www";
  fs::create_directories(root);
  const auto archive = root / "tidewell-1.0.0.tar.gz";
  write_archive(archive);
  const auto key = make_signing_key(dir.path, "bench");
  const auto signature = sign_file(key, archive, "version:1.0.0", false);
  const auto ca = make_test_ca(dir.path);
  TestServer server(ca, root, dir.path / "log");

  UpdaterSettings settings;
  settings.endpoints = {server.url("/latest.json")};
  settings.public_key = key.public_key;
  settings.current_version = "0.1.0";
  settings.http.extra_ca_pem = ca.ca_text;
  const auto updater = make_updater(settings);
  if (!updater) return std::fprintf(stderr, "%s\n", updater.error().message.c_str()), 1;
  const UpdateDescriptor update{"1.0.0", server.url("/tidewell-1.0.0.tar.gz"), signature,
                                "linux-x86_64-app"};

  const double before = peak_rss_bytes();
  const auto start = std::chrono::steady_clock::now();
  const auto bytes = download(*updater, update);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double after = peak_rss_bytes();
  if (!bytes)
    return std::fprintf(stderr, "download failed: %s\n", bytes.error().message.c_str()), 1;

  const double size = static_cast<double>(bytes->size());
  std::printf("archive          %.1f MB\n", size / 1e6);
  std::printf("download+verify  %.2f s (%.0f MB/s)\n", elapsed.count(),
              size / 1e6 / elapsed.count());
  std::printf("peak RSS before  %.1f MB\n", before / 1e6);
  std::printf("peak RSS after   %.1f MB = %.3f x archive\n", after / 1e6, after / size);
  std::printf("peak RSS growth  %.1f MB = %.3f x archive\n", (after - before) / 1e6,
              (after - before) / size);
  return after <= 1.2 * size ? 0 : 1;
}
