// Reading the game maker's documents into records: a full version document (1.21.1) and an
// asset index of 4,000 objects, both from memory and, for the version document, through
// the 8 KiB buffered byte source the installers read files with.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "common/json/source.hpp"
#include "tessellark/records/asset_index.hpp"
#include "tessellark/records/version_metadata.hpp"

namespace {

const std::string kVersionPath = std::string(HALV_RECORDS_DATA_DIR) + "/1.21.1.json";

// Reports no failure of its own: a file that cannot be opened gives an empty string, and it is
// left to the reader to reject it.
std::string load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An index shaped like the game maker's: nested names, 40-digit hashes, realistic sizes.
std::string generated_asset_index(int count) {
  std::string out = "{\"objects\": {";
  for (int i = 0; i < count; ++i) {
    // The separator goes before each entry but the first, so no trailing comma arises and a count
    // of 0 still gives a valid empty object.
    if (i) out += ", ";
    // Unsigned arithmetic wraps modulo 2^32, and the odd multiplier gives every i its own h. For i
    // = 1, h is 0x9e3779b1 and the size is 1000 + 435761 = 436761.
    unsigned h = static_cast<unsigned>(i) * 2654435761u;
    // Doubled braces are fmt's escape for literal ones. Five words of eight digits make up the
    // 40-digit hash.
    out += fmt::format(
        "\"minecraft/sounds/block/generated/object_{}.ogg\": {{\"hash\": \"{:08x}{:08x}{:08x}{:08x}{:08x}\", "
        "\"size\": {}}}",
        i, h, h ^ 0x5bd1e995u, h + 7, h * 31, h ^ 0xdeadbeefu, 1000 + (h % 500000));
  }
  out += "}}";
  return out;
}

void BM_ReadVersionMetadata(benchmark::State& state) {
  // Loaded before the loop, so disk access stays out of the measured time.
  const std::string text = load(kVersionPath);
  for (auto _ : state) {
    auto m = tessellark::deserialize_version_metadata(text);
    if (!m) state.SkipWithError(m.error().text().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadVersionMetadata)->Unit(benchmark::kMicrosecond);

void BM_ReadVersionMetadataFromFile(benchmark::State& state) {
  for (auto _ : state) {
    // Opened again on each pass so that reading starts at offset zero; the open and close calls
    // are part of the measured time.
    int fd = ::open(kVersionPath.c_str(), O_RDONLY | O_CLOEXEC);
    auto source = halvenrod::json::fd_source(fd);
    auto m = tessellark::deserialize_version_metadata(*source);
    ::close(fd);
    if (!m) state.SkipWithError(m.error().text().c_str());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ReadVersionMetadataFromFile)->Unit(benchmark::kMicrosecond);

void BM_ReadAssetIndex4000(benchmark::State& state) {
  const std::string text = generated_asset_index(4000);
  for (auto _ : state) {
    auto index = tessellark::deserialize_asset_index(text);
    // The count also catches entries lost on the way, which a successful read alone would not
    // show.
    if (!index || index->objects.size() != 4000) state.SkipWithError("asset index did not read");
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAssetIndex4000)->Unit(benchmark::kMicrosecond);

void BM_WriteVersionMetadata(benchmark::State& state) {
  // Loading and parsing happen once, ahead of the loop, so that only writing is timed.
  const auto m = *tessellark::deserialize_version_metadata(load(kVersionPath));
  for (auto _ : state) {
    auto text = tessellark::version_metadata_to_string(m);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteVersionMetadata)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
