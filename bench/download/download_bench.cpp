// Cold and warm download of a generated mirror, beside curl fetching the same URLs.
//
//   download_bench generate MIRROR          writes the mirror and MIRROR/manifest.tsv
//   download_bench run BASE_URL MIRROR WORK CA_FILE [ROUNDS]
//
// "run" times, per round: `curl --parallel --parallel-max 40` saving every file (no
// hashing), our cold batch (empty URL cache, full size and SHA-1 checks, sidecars written)
// and our warm batch (every copy cached and current: conditional requests answered 304,
// each cached copy re-hashed). Each of our runs uses a freshly built client, so it pays for
// its own connections and TLS handshakes as curl does. Trusting the throwaway CA needs a
// build with the test hooks and HALV_TEST_CA_FILE set.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/crypto/digest.hpp"
#include "common/crypto/hex.hpp"
#include "tessellark/download/batch.hpp"
#include "tessellark/download/block_on_sync.hpp"
#include "tessellark/download/cache_meta.hpp"
#include "tessellark/download/client.hpp"
#include "tessellark/download/entry.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct MirrorFile {
  std::string name;
  std::uint32_t size = 0;
  std::string sha1;
};

constexpr int kSmallFiles = 4000;
constexpr int kLargeFiles = 40;

int generate(const fs::path& mirror) {
  fs::create_directories(mirror / "objects");
  fs::create_directories(mirror / "large");
  std::mt19937_64 rng(42);
  // Small files spread log-uniformly from 100 bytes to 128 KiB, like a game's asset objects
  // (tiny JSON and textures up to short sounds); large ones from 1 to 10 MiB, like libraries
  // and the client jar.
  std::uniform_real_distribution<double> small_log(std::log(100.0), std::log(128.0 * 1024));
  std::uniform_int_distribution<std::uint32_t> large(1u << 20, 10u << 20);
  std::ofstream manifest(mirror / "manifest.tsv");
  std::string data;
  std::uint64_t total = 0;
  auto write_one = [&](const std::string& name, std::uint32_t size) {
    data.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t v = rng();
      std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    fs::create_directories((mirror / name).parent_path());
    std::ofstream out(mirror / name, std::ios::binary);
    out.write(data.data(), size);
    manifest << name << '\t' << size << '\t' << halvenrod::crypto::sha1_hex(data) << '\n';
    total += size;
  };
  for (int i = 0; i < kSmallFiles; ++i)
    write_one(fmt::format("objects/{:02x}/{:04d}.bin", i % 256, i),
              static_cast<std::uint32_t>(std::exp(small_log(rng))));
  for (int i = 0; i < kLargeFiles; ++i) write_one(fmt::format("large/{:02d}.jar", i), large(rng));
  fmt::print("mirror: {} files, {:.1f} MiB\n", kSmallFiles + kLargeFiles, total / 1048576.0);
  return 0;
}

std::vector<MirrorFile> read_manifest(const fs::path& mirror) {
  std::vector<MirrorFile> files;
  std::ifstream in(mirror / "manifest.tsv");
  MirrorFile f;
  while (in >> f.name >> f.size >> f.sha1) files.push_back(f);
  return files;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_curl(const std::string& base, const std::vector<MirrorFile>& files, const fs::path& work,
                const std::string& ca) {
  const fs::path out = work / "curl";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path list = work / "curl-list.txt";
  {
    std::ofstream l(list);
    for (std::size_t i = 0; i < files.size(); ++i)
      l << "url = \"" << base << '/' << files[i].name << "\"\noutput = \"" << (out / std::to_string(i)).string()
        << "\"\n";
  }
  const std::string command =
      fmt::format("curl --parallel --parallel-max 40 --cacert '{}' --no-progress-meter --fail -K '{}'", ca, list.string());
  auto start = Clock::now();
  int rc = std::system(command.c_str());
  double t = seconds_since(start);
  if (rc != 0) {
    fmt::print(stderr, "curl failed ({})\n", rc);
    std::exit(1);
  }
  return t;
}

double run_ours(const std::string& base, const std::vector<MirrorFile>& files, const fs::path& cache_home,
                bool offline = false) {
  ::setenv("XDG_CACHE_HOME", cache_home.c_str(), 1);
  std::vector<tessellark::Entry> entries;
  entries.reserve(files.size());
  for (const auto& f : files) {
    tessellark::Entry e = tessellark::cached_entry_for_url(base + '/' + f.name);
    e.expected_size = f.size;
    tessellark::HexBytes sha;
    auto decoded = halvenrod::crypto::hex_decode_into(f.sha1, sha.bytes);
    (void)decoded;
    e.expected_sha1 = sha;
    entries.push_back(std::move(e));
  }
  tessellark::EmptyHandler handler;
  auto start = Clock::now();
  if (offline) {
    auto checked = tessellark::block_on_sync(
        [&](tessellark::Runtime&) { return tessellark::download_batch_cache_only(std::move(entries)); }).value();
    if (!checked.failed.empty()) {
      fmt::print(stderr, "{} cached copies failed\n", checked.failed.size());
      std::exit(1);
    }
    return seconds_since(start);
  }
  auto client = tessellark::build_download_client();
  if (!client) {
    fmt::print(stderr, "client: {}\n", client.error().message);
    std::exit(1);
  }
  auto result = tessellark::block_on_sync([&](tessellark::Runtime& rt) {
    return tessellark::download_batch(rt, std::move(entries), *client, handler, tessellark::kBatchConcurrency);
  }).value();
  double t = seconds_since(start);
  if (!result.failed.empty()) {
    fmt::print(stderr, "{} entries failed, first: {}\n", result.failed.size(),
               tessellark::to_string(result.results[result.failed.front()].error()));
    std::exit(1);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run(const std::string& base, const fs::path& mirror, const fs::path& work, const std::string& ca, int rounds) {
  auto files = read_manifest(mirror);
  std::uint64_t bytes = 0;
  for (const auto& f : files) bytes += f.size;
  fmt::print("{} files, {:.1f} MiB, {} rounds\n", files.size(), bytes / 1048576.0, rounds);
  fmt::print("{:>6} {:>12} {:>12} {:>12} {:>12}\n", "round", "curl [s]", "cold [s]", "warm [s]", "offline [s]");
  std::vector<double> curl_t, cold_t, warm_t, offline_t;
  for (int r = 0; r < rounds; ++r) {
    curl_t.push_back(run_curl(base, files, work, ca));
    const fs::path cache = work / fmt::format("ours-{}", r);
    fs::remove_all(cache);
    cold_t.push_back(run_ours(base, files, cache));
    warm_t.push_back(run_ours(base, files, cache));
    offline_t.push_back(run_ours(base, files, cache, true));
    fs::remove_all(cache);
    fmt::print("{:>6} {:>12.3f} {:>12.3f} {:>12.3f} {:>12.3f}\n", r + 1, curl_t.back(), cold_t.back(), warm_t.back(),
               offline_t.back());
  }
  fs::remove_all(work / "curl");
  const double c = median(curl_t), o = median(cold_t), w = median(warm_t);
  fmt::print("median: curl {:.3f} s, ours cold {:.3f} s ({:.0f} MiB/s), ratio ours/curl {:.2f} (target <= 1.30)\n", c,
             o, bytes / 1048576.0 / o, o / c);
  fmt::print("median: ours warm {:.3f} s for {} files (target < 1 s); cache-only check {:.3f} s\n", w, files.size(),
             median(offline_t));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "generate") return generate(argv[2]);
  if ((argc == 6 || argc == 7) && std::string(argv[1]) == "run")
    return run(argv[2], argv[3], argv[4], argv[5], argc == 7 ? std::atoi(argv[6]) : 3);
  std::fprintf(stderr, "usage: download_bench generate MIRROR | run BASE_URL MIRROR WORK CA_FILE [ROUNDS]\n");
  return 2;
}
