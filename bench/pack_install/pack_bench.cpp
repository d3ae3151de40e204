// Steps of the pack-install benchmark, each a whole process so that run.sh times it beside its
// reference (sha256sum, curl) in the same run.
//   pack_bench generate <dir> <origin> [files]  mirror of a mixed pack, manifest, config, lists
//   pack_bench install <dir> <instance>         install_pack from the mirror; prints its peak RSS
//   pack_bench verify <dir> <instance>          check every file of the pack (the install plan)

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/ed25519.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/install/install_pack.hpp"

namespace fs = std::filesystem;
using namespace halvenrod;

namespace {

// Accepts each event and discards it, so install_pack gets the sink it requires and never sees a
// failed emit.
class NoEvents final : public core::EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// Reads the whole file unchanged. A file that cannot be opened comes back as an empty string and
// not as an error, so callers learn of it only through what they do with the text.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Creates the missing parent folders first, because ofstream does not, and replaces any file
// already at the path.
void spill(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Deterministic pseudo-random bytes (xorshift64), so the contents never compress or repeat.
class Noise {
 public:
  // Steps the generator once per 8 bytes and copies the state out. The last copy is cut to what
  // remains: for n = 300 there are 38 steps, and the one at k = 296 copies 4 bytes.
  std::string bytes(std::size_t n) {
    std::string body(n, '\0');
    for (std::size_t k = 0; k < n; k += 8) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      std::memcpy(body.data() + k, &state_, std::min<std::size_t>(8, n - k));
    }
    return body;
  }
  // Gives a value from 0 to n - 1, so n must not be zero. It advances the same state as bytes(),
  // so the order of calls to both decides every later size and content.
  std::uint64_t below(std::uint64_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ % n;
  }

 private:
  // Must start non-zero: xorshift maps zero to zero and would then yield only zeros. The fixed
  // start makes the same file count give the same pack.
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// A pack shaped like a real one: per 2,500 files, 2,400 small configuration and script files
// (0.3-10 KiB, in 60 folders), 88 mods (0.1-1.9 MiB) and 12 large mods (16-40 MiB), about
// 436 MiB.
struct Shape {
  std::string path;
  std::size_t size;
};

std::vector<Shape> mixed_pack(Noise& noise, std::size_t files) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  static constexpr const char* kTops[] = {"config", "kubejs", "defaultconfigs", "scripts", "resourcepacks"};
  std::vector<Shape> out;
  // Integer division rounds down, and max keeps at least one file of each jar kind. For 2500 files
  // this gives 12 large, 88 mods and 2400 small; for 100 it gives 1, 3 and 96.
  const std::size_t large = std::max<std::size_t>(1, files * 12 / 2500);
  const std::size_t mods = std::max<std::size_t>(1, files * 88 / 2500);
  // The min stops the unsigned subtraction from wrapping. With files = 1 there are no small files,
  // but one mod and one large file are still made, so the pack then holds two.
  const std::size_t small = files - std::min(files, large + mods);
  for (std::size_t i = 0; i < small; ++i) {
    const std::size_t folder = i % 60;
    // 60 is a multiple of 5, so a set number always falls under the same top folder: i = 61 gives
    // folder 1 and kubejs/set01/file00061.toml.
    out.push_back({fmt::format("{}/set{:02}/file{:05}.toml", kTops[folder % 5], folder, i),
                   static_cast<std::size_t>(300 + noise.below(10 * kKiB - 300))});
  }
  for (std::size_t i = 0; i < mods; ++i) {
    out.push_back({fmt::format("mods/mod{:03}.jar", i), static_cast<std::size_t>(100 * kKiB + noise.below(1800 * kKiB))});
  }
  for (std::size_t i = 0; i < large; ++i) {
    out.push_back({fmt::format("mods/large{:02}.jar", i), static_cast<std::size_t>(16 * kMiB + noise.below(24 * kMiB))});
  }
  return out;
}

int generate_pack(const fs::path& dir, const std::string& origin, std::size_t files) {
  Noise noise;
  core::Manifest m = core::fixtures::pack_manifest({});
  m.server_id = "bench";
  std::string paths;
  std::string curl_config;
  std::uint64_t total = 0;
  // mixed_pack draws all sizes before the first body is made, so a different file count changes
  // the contents too.
  for (const Shape& shape : mixed_pack(noise, files)) {
    const std::string body = noise.bytes(shape.size);
    core::PackFile f;
    f.path = shape.path;
    f.size = body.size();
    f.sha256 = crypto::sha256_hex(body);
    // The origin is joined as it stands, so it is given without a trailing slash. Blobs are named
    // by their hash, matching where the next line stores them.
    f.url = *url::parse(origin + "/blobs/" + f.sha256);
    spill(dir / "mirror/blobs" / f.sha256, body);
    paths += f.path + "\n";
    curl_config += "url = \"" + f.url.href() + "\"\noutput = \"" + (dir / "curl" / f.path).string() + "\"\n";
    total += f.size;
    // Moved last, since the lines above still read the path, URL and size.
    m.files.push_back(std::move(f));
  }
  spill(dir / "manifest.json", core::write_manifest(m));
  spill(dir / "paths.txt", paths);
  spill(dir / "curl.cfg", curl_config);
  const auto pair = crypto::ed25519_generate();
  // Lists the same origin that the blob URLs were built from as the permitted download origin.
  spill(dir / "config.json",
        R"({"catalogUrl":"https://localhost/catalog.json","authBaseUrl":"https://localhost/","publicKey":")" +
            crypto::base64_encode(crypto::ByteView(pair.public_key)) + R"(","downloadOrigins":[")" + origin +
            R"("],"development":false})");
  fmt::print("pack: {} files, {:.1f} MiB\n", m.files.size(), static_cast<double>(total) / (1024.0 * 1024.0));
  return 0;
}

struct Inputs {
  core::LauncherConfig config;
  core::Manifest manifest;
  std::string hash;
};

// Returns nothing if either document is rejected. The hash covers the manifest's exact bytes on
// disk, not a rewritten form of the parsed manifest.
std::optional<Inputs> load(const fs::path& dir) {
  auto config = core::read_launcher_config(slurp(dir / "config.json"));
  const std::string text = slurp(dir / "manifest.json");
  auto manifest = core::read_manifest(text);
  if (!config || !manifest) return std::nullopt;
  // Moved, not copied: a second manifest would count in the peak RSS the bench reports.
  return Inputs{std::move(*config), std::move(*manifest), crypto::sha256_hex(text)};
}

// The high-water mark of the whole process, so it includes loading the inputs; Linux reports it in
// KiB.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if ((args.size() == 3 || args.size() == 4) && args[0] == "generate") {
    return generate_pack(args[1], args[2], args.size() == 4 ? std::stoul(args[3]) : 2500);
  }
  if (args.size() != 3 || (args[0] != "install" && args[0] != "verify")) {
    fmt::print(stderr, "usage: pack_bench generate|install|verify ...\n");
    return 2;
  }
  auto inputs = load(args[1]);
  if (!inputs) return 2;
  // Held until main returns, so the instance stays locked for the whole install or check.
  auto lock = core::lock_instance(args[2]);
  if (!lock) {
    fmt::print(stderr, "{}\n", core::user_message(lock.error()));
    return 1;
  }
  if (args[0] == "install") {
    NoEvents events;
    auto summary = core::install_pack(*lock, inputs->config, inputs->manifest, inputs->hash, events);
    if (!summary) {
      fmt::print(stderr, "{}\n", core::user_message(summary.error()));
      return 1;
    }
    fmt::print("{}\n", core::write_repair_summary(*summary));
    // Goes to stderr, leaving only the summary on stdout.
    fmt::print(stderr, "peak RSS {} KiB\n", peak_rss_kib());
    return 0;
  }
  // Verifying runs the planning step alone and does not go on to install_pack.
  auto plan = core::plan_install(*lock, inputs->config, inputs->manifest, inputs->hash);
  if (!plan) {
    fmt::print(stderr, "{}\n", core::user_message(plan.error()));
    return 1;
  }
  fmt::print("{}\n", core::write_install_plan(*plan));
  // Any file the plan would change makes the exit status 1, so a calling script can tell an intact
  // instance from a differing one.
  return plan->changed_files == 0 ? 0 : 1;
}
