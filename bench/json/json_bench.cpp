// Parsing speed of the strict JSON layer on a real version document and on a generated
// asset index of the game maker's shape (~4,000 objects, ~450 KB): into a Value, into records
// by the game-install library's own asset index reader (from memory and through a byte source),
// skipped, and written back. RapidJSON's DOM parses the same documents in the same run as the
// reference for the Value: compare the ratios, not the absolute times (the machine is shared). `heap_bytes` counts what one parse allocates.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <rapidjson/document.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "common/json/writer.hpp"
#include "tessellark/records/asset_index.hpp"

namespace json = halvenrod::json;

namespace {
std::atomic<std::size_t> g_allocated{0};
}  // namespace

// Counts the bytes a parse asks of the heap, for both parsers alike. The replacement pair
// hands malloc's blocks to free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocated.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const std::string& version_document() {
  static const std::string doc = [] {
    std::ifstream in(HALV_JSON_DATA_DIR "/1.21.1.json", std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }();
  return doc;
}

const std::string& asset_index() {
  static const std::string doc = [] {
    static const char* const kDirs[] = {"minecraft/sounds/ambient/cave/", "minecraft/sounds/block/amethyst/",
                                        "minecraft/lang/", "minecraft/sounds/mob/creeper/",
                                        "icons/", "minecraft/textures/entity/villager/profession/"};
    std::string out = "{\"objects\":{";
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4000; ++i) {
      if (i > 0) out.push_back(',');
      h ^= h << 13;
      h ^= h >> 7;
      h ^= h << 17;
      fmt::format_to(std::back_inserter(out), "\"{}{}_{:x}.ogg\":{{\"hash\":\"{:016x}{:016x}{:08x}\",\"size\":{}}}",
                     kDirs[i % 6], i, h & 0xFFFF, h, ~h, static_cast<std::uint32_t>(h >> 7), h % 900000);
    }
    out.append("},\"map_to_resources\":false}");
    return out;
  }();
  return doc;
}

void parse_value(benchmark::State& state, const std::string& doc) {
  std::size_t heap = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocated.load(std::memory_order_relaxed);
    auto v = json::parse(doc);
    heap = g_allocated.load(std::memory_order_relaxed) - before;
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  state.counters["heap_bytes"] = static_cast<double>(heap);
  state.counters["sizeof_value"] = static_cast<double>(sizeof(json::Value));
}

// The reference: RapidJSON's DOM with its default pool allocator, from a const buffer.
void parse_rapidjson(benchmark::State& state, const std::string& doc) {
  std::size_t heap = 0;
  for (auto _ : state) {
    const std::size_t before = g_allocated.load(std::memory_order_relaxed);
    rapidjson::Document d;
    d.Parse(doc.data(), doc.size());
    heap = g_allocated.load(std::memory_order_relaxed) - before + d.GetAllocator().Capacity();
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["heap_bytes"] = static_cast<double>(heap);
  state.counters["sizeof_value"] = static_cast<double>(sizeof(rapidjson::Value));
}

void skip_only(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    json::Reader r(doc);
    auto ok = r.skip();
    if (!ok) state.SkipWithError(ok.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_VersionDocument_Value(benchmark::State& state) { parse_value(state, version_document()); }
void BM_VersionDocument_Skip(benchmark::State& state) { skip_only(state, version_document()); }
void BM_VersionDocument_RapidJson(benchmark::State& state) { parse_rapidjson(state, version_document()); }
void BM_AssetIndex_Value(benchmark::State& state) { parse_value(state, asset_index()); }
void BM_AssetIndex_RapidJson(benchmark::State& state) { parse_rapidjson(state, asset_index()); }
void BM_AssetIndex_Skip(benchmark::State& state) { skip_only(state, asset_index()); }

void BM_AssetIndex_Records(benchmark::State& state) {
  const std::string& doc = asset_index();
  for (auto _ : state) {
    json::Reader r(doc);
    auto n = tessellark::deserialize_asset_index(r);
    if (!n) state.SkipWithError(n.error().text().c_str());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// Same records through a byte source handing out 8 KiB reads, as from a file.
void BM_AssetIndex_Records_Source(benchmark::State& state) {
  const std::string& doc = asset_index();
  for (auto _ : state) {
    std::size_t at = 0;
    auto src = json::callback_source([&](char* buf, std::size_t cap) -> std::expected<std::size_t, std::string> {
      const std::size_t n = std::min({cap, std::size_t{8192}, doc.size() - at});
      std::memcpy(buf, doc.data() + at, n);
      at += n;
      return n;
    });
    json::Reader r(*src);
    auto n = tessellark::deserialize_asset_index(r);
    if (!n) state.SkipWithError(n.error().text().c_str());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_AssetIndex_Write(benchmark::State& state) {
  const auto v = json::parse(asset_index());
  for (auto _ : state) {
    std::string out = json::to_string(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * asset_index().size()));
}

}  // namespace

BENCHMARK(BM_VersionDocument_Value)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VersionDocument_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VersionDocument_Skip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndex_Value)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndex_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndex_Skip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndex_Records)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndex_Records_Source)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndex_Write)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
