// Verification throughput of a 100 MB archive: prehashed ("ED") and legacy ("Ed") signatures.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "updates/minisign.h"

namespace {

using namespace tidewell::updates;
using namespace tidewell::updates::test_support;

constexpr std::size_t ARCHIVE_BYTES = 100'000'000;

// Members are initialised in declaration order: the key needs dir.path, and the constructor body
// then needs the key to sign. Both signatures cover the same archive bytes, so the two benchmarks
// differ only in the signature they check.
struct Material {
  TempDir dir;
  SigningKey key = make_signing_key(dir.path, "bench");
  std::vector<std::uint8_t> archive;
  std::string prehashed;
  std::string legacy;

  Material() {
    archive.resize(ARCHIVE_BYTES);
    // The seed must not be zero, because xorshift maps zero to zero and the archive would be all
    // zeros.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : archive) {  // xorshift: incompressible, like a real gzip archive
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<std::uint8_t>(x);
    }
    const auto file = dir.path / "tidewell.tar.gz";
    // Signing works on this file while verification reads the vector, so the two must hold the
    // same bytes.
    write_bytes(file, archive);
    prehashed = sign_file(key, file, "version:1.0.0", false);
    legacy = sign_file(key, file, "version:1.0.0", true);
  }
};

// Built on the first call, which verify makes before its timed loop, so creating and signing the
// archive is not measured.
const Material& material() {
  static const auto m = std::make_unique<Material>();
  return *m;
}

void verify(benchmark::State& state, const std::string Material::*signature) {
  const auto& m = material();
  for (auto _ : state) {
    const auto ok = verify_archive(m.archive, m.*signature, m.key.public_key, "1.0.0");
    if (!ok) state.SkipWithError(ok.error().message.c_str());
    benchmark::DoNotOptimize(ok);
  }
  // Ten iterations count as 1,000,000,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.archive.size()));
}

void BM_VerifyPrehashed(benchmark::State& state) {
  verify(state, &Material::prehashed);
}
void BM_VerifyLegacy(benchmark::State& state) {
  verify(state, &Material::legacy);
}

BENCHMARK(BM_VerifyPrehashed)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_VerifyLegacy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
