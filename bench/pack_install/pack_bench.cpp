// Steps of the pack-install benchmark, each a whole process so that run.sh times it beside its
// reference (sha256sum, curl) in the same run.
//   pack_bench generate <dir> <origin> <files> <total MiB>   mirror, manifest, config, lists
//   pack_bench install <dir> <instance>                      install_pack from the mirror
//   pack_bench verify <dir> <instance>                       check every file of the pack

#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/crypto/base64.hpp"
#include "common/crypto/digest.hpp"
#include "common/crypto/ed25519.hpp"
#include "core/fixtures/pack_server.hpp"
#include "core/install/install_pack.hpp"

namespace fs = std::filesystem;
using namespace halvenrod;

namespace {

class NoEvents final : public core::EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spill(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int generate(const fs::path& dir, const std::string& origin, std::size_t count, std::uint64_t total_mib) {
  const std::uint64_t each = total_mib * 1024 * 1024 / count;
  core::Manifest m = core::fixtures::pack_manifest({});
  m.server_id = "bench";
  std::string list;
  std::string curl_config;
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (std::size_t i = 0; i < count; ++i) {
    std::string body(each + i, '\0');
    for (std::size_t k = 0; k + 8 <= body.size(); k += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(body.data() + k, &state, 8);
    }
    core::PackFile f;
    f.path = fmt::format("mods/m{:03}.jar", i);
    f.size = body.size();
    f.sha256 = crypto::sha256_hex(body);
    f.url = *url::parse(origin + "/blobs/" + f.sha256);
    spill(dir / "mirror/blobs" / f.sha256, body);
    list += (dir / "mirror/blobs" / f.sha256).string() + "\n";
    curl_config += "url = \"" + f.url.href() + "\"\noutput = \"" + (dir / "curl" / f.sha256).string() + "\"\n";
    m.files.push_back(std::move(f));
  }
  spill(dir / "manifest.json", core::write_manifest(m));
  spill(dir / "blobs.txt", list);
  spill(dir / "curl.cfg", curl_config);
  const auto pair = crypto::ed25519_generate();
  spill(dir / "config.json",
        R"({"catalogUrl":"https://localhost/catalog.json","authBaseUrl":"https://localhost/","publicKey":")" +
            crypto::base64_encode(crypto::ByteView(pair.public_key)) + R"(","downloadOrigins":[")" + origin +
            R"("],"development":false})");
  return 0;
}

struct Inputs {
  core::LauncherConfig config;
  core::Manifest manifest;
  std::string hash;
};

std::optional<Inputs> load(const fs::path& dir) {
  auto config = core::read_launcher_config(slurp(dir / "config.json"));
  const std::string text = slurp(dir / "manifest.json");
  auto manifest = core::read_manifest(text);
  if (!config || !manifest) return std::nullopt;
  return Inputs{*config, *manifest, crypto::sha256_hex(text)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "generate") {
    return generate(args[1], args[2], std::stoul(args[3]), std::stoull(args[4]));
  }
  if (args.size() != 3 || (args[0] != "install" && args[0] != "verify")) {
    fmt::print(stderr, "usage: pack_bench generate|install|verify ...\n");
    return 2;
  }
  auto inputs = load(args[1]);
  if (!inputs) return 2;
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
    return 0;
  }
  auto plan = core::plan_install(*lock, inputs->config, inputs->manifest, inputs->hash);
  if (!plan) {
    fmt::print(stderr, "{}\n", core::user_message(plan.error()));
    return 1;
  }
  fmt::print("{}\n", core::write_install_plan(*plan));
  return plan->changed_files == 0 ? 0 : 1;
}
