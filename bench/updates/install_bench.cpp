// Install time at quit for a 100 MB application folder, against the floor of unpacking the same
// archive with `tar -xzf` into the same file system, and the install's peak memory above the
// idle process. The folder is made of this machine's shared libraries (realistic compression);
// the key and signature are made by minisign at run time.
//
//   tidewell_updates_install_bench [PARENT_DIR]   (default: the system's temporary folder)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support.h"
#include "updates/install.h"

namespace {

using namespace tidewell::updates;
using namespace tidewell::updates::test_support;
using Clock = std::chrono::steady_clock;

constexpr std::uintmax_t FOLDER_BYTES = 100'000'000;
constexpr int REPETITIONS = 5;
constexpr std::string_view IDENTIFIER = "com.tidewell.bench";

double peak_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void make_app_folder(const fs::path& folder) {
  fs::create_directories(folder / "lib");
  write_text(folder / APP_MARK_FILE, std::string(IDENTIFIER) + "\n");
  std::vector<fs::path> libraries;
  for (const auto& entry : fs::directory_iterator("/usr/lib/x86_64-linux-gnu")) {
    if (entry.is_regular_file() && !entry.is_symlink() &&
        entry.path().filename().string().find(".so") != std::string::npos) {
      libraries.push_back(entry.path());
    }
  }
  std::sort(libraries.begin(), libraries.end());
  std::uintmax_t total = 0;
  for (const auto& library : libraries) {
    if (total >= FOLDER_BYTES) break;
    const auto size = fs::file_size(library);
    if (total + size > FOLDER_BYTES + FOLDER_BYTES / 10) continue;
    fs::copy_file(library, folder / "lib" / library.filename());
    total += size;
  }
}

// Read at its exact size, as a download with a Content-Length holds it.
std::vector<std::uint8_t> read_archive(const fs::path& file) {
  std::vector<std::uint8_t> bytes(fs::file_size(file));
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) std::exit(1);
  std::fclose(in);
  return bytes;
}

void must(const std::string& command) {
  if (!run(command)) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double idle = peak_rss_bytes();
  TempDir temp;
  const fs::path dir = argc > 1 ? fs::path(argv[1]) / temp.path.filename() : temp.path;
  fs::create_directories(dir);
  make_app_folder(dir / "source/tidewell");
  const auto archive_file = dir / "release.tar.gz";
  must("tar -czf " + quote(archive_file) + " -C " + quote(dir / "source") + " tidewell");
  const auto key = make_signing_key(dir, "bench");
  const auto signature = sign_file(key, archive_file, "version:0.2.0", false);

  std::vector<double> floor, install;
  double peak_above_idle = 0;
  std::size_t archive_size = 0;
  for (int i = 0; i < REPETITIONS; ++i) {
    fs::remove_all(dir / "floor");
    fs::create_directories(dir / "floor");
    must("sync");
    auto start = Clock::now();
    must("tar -xzf " + quote(archive_file) + " -C " + quote(dir / "floor"));
    floor.push_back(seconds_since(start));

    fs::remove_all(dir / "apps");
    fs::create_directories(dir / "apps");
    must("cp -a " + quote(dir / "source/tidewell") + " " + quote(dir / "apps"));
    must("sync");
    {
      // As at quit: the archive has been in memory since its download.
      const auto archive = read_archive(archive_file);
      archive_size = archive.size();
      InstallOptions options;
      options.privileged_command.clear();
      start = Clock::now();
      const auto installed =
          install_release(dir / "apps/tidewell", IDENTIFIER, {archive, "0.2.0", signature},
                          key.public_key, options);
      install.push_back(seconds_since(start));
      if (!installed) {
        std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
        return 1;
      }
      peak_above_idle = peak_rss_bytes() - idle;
    }
  }
  fs::remove_all(dir);

  std::printf("application folder %.1f MB, archive %.1f MB\n", FOLDER_BYTES / 1e6,
              archive_size / 1e6);
  std::printf("tar -xzf (floor)  median %.3f s of %d\n", median(floor), REPETITIONS);
  std::printf("install           median %.3f s of %d  (%.2f x the floor; goal <= 1.3 x)\n",
              median(install), REPETITIONS, median(install) / median(floor));
  std::printf("peak memory above the idle process %.1f MB  (%.2f x the archive; goal <= 1.2 x)\n",
              peak_above_idle / 1e6, peak_above_idle / static_cast<double>(archive_size));
  return 0;
}
