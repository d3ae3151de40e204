// SHA-1 and SHA-256 throughput of the crypto layer's hasher, to set beside
// `openssl speed -evp sha1|sha256` (run_vs_openssl.sh runs both).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/crypto/digest.hpp"

namespace {

using halvenrod::crypto::DigestAlgorithm;
using halvenrod::crypto::Hasher;

std::vector<std::uint8_t> buffer(std::size_t size) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return b;
}

// One reused hasher, one whole buffer per digest: the download engine's pattern.
void BM_Reused(benchmark::State& state, DigestAlgorithm algorithm) {
  const auto data = buffer(static_cast<std::size_t>(state.range(0)));
  Hasher h(algorithm);
  for (auto _ : state) {
    h.update(data);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// A fresh hasher per buffer, to show what construction costs.
void BM_Fresh(benchmark::State& state, DigestAlgorithm algorithm) {
  const auto data = buffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Hasher h(algorithm);
    h.update(data);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK_CAPTURE(BM_Reused, sha1, DigestAlgorithm::Sha1)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Reused, sha256, DigestAlgorithm::Sha256)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Fresh, sha1, DigestAlgorithm::Sha1)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Fresh, sha256, DigestAlgorithm::Sha256)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Fresh, sha1_small, DigestAlgorithm::Sha1)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
