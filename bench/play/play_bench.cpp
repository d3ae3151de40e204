// Play on a fully installed instance (pack, game, Java runtime and NeoForge all current) until
// the game process is spawned, with the time of each step and the bytes it read, beside the
// plain hashing of the same files by sha256sum and sha1sum in the same run (one pair per round,
// the order alternating; the median of the rounds' ratios).
//
//   play_bench [rounds=5] [pack files=2500]
//
// The services are the launch tests' local ones (HTTPS on 127.0.0.1): the signed catalog,
// manifest and pack, HALV ID, the mirrored 1.21.1 with files of the real game's sizes (a
// 26 MiB client jar, its libraries, about 4,000 asset objects and a Java runtime of a few
// hundred files with its 128 MiB module image: about 1.2 GiB), NeoForge's installer, the
// stand-in agent and the fake game.
// Everything is installed once by "prepare_server" before the timed rounds.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "launch_world.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using halvenrod::app::testing::LocalCommunity;

namespace {

constexpr std::string_view kStepNames[] = {
    "catalog, session, manifest",
    "pack files checked",
    "pack journal and state",
    "refresh, memory, set-up",
    "runtime check, refresh, start",
    "hand-off to the watcher",
};
constexpr std::size_t kSteps = std::size(kStepNames);

// A mixed pack like a real one: many small configuration files, mods of uneven sizes and a
// few large ones, in the proportions of `files` (2,400 small, 88 mods, 12 large of 2,500).
std::vector<halvenrod::core::fixtures::PackSpec> make_pack(std::size_t files) {
  std::mt19937_64 rng(7);
  auto between = [&](double low, double high) {
    std::uniform_real_distribution<double> d(std::log(low), std::log(high));
    return static_cast<std::size_t>(std::exp(d(rng)));
  };
  const std::size_t large = std::max<std::size_t>(1, files * 12 / 2500);
  const std::size_t mods = std::max<std::size_t>(1, files * 88 / 2500);
  std::vector<halvenrod::core::fixtures::PackSpec> pack;
  for (std::size_t i = 0; i < files; ++i) {
    std::string path;
    std::size_t size = 0;
    if (i < large) {
      path = fmt::format("mods/large-{:02}.jar", i);
      size = between(16 << 20, 40 << 20);
    } else if (i < large + mods) {
      path = fmt::format("mods/mod-{:03}.jar", i);
      size = between(50e3, 8e6);
    } else {
      path = fmt::format("config/part-{:02}/file-{:04}.toml", i % 40, i);
      size = between(100, 16e3);
    }
    pack.push_back({std::move(path), tessellark::testing::random_bytes(fmt::format("pack {}", i), size)});
  }
  return pack;
}

// Bytes this process has read so far, page cache or not (`rchar`). A child's count joins it when
// the child is reaped, so a Play is counted from its start to the spawn of the game, before the
// game or the reference's tools can have been reaped.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Dirty pages of the side before are written out before a timed side, not during it.
void sync_disks() { ::sync(); }

// A whole process's wall time.
double timed_shell(const std::string& command) {
  const auto begin = Clock::now();
  if (std::system(command.c_str()) != 0) fmt::print(stderr, "failed: {}\n", command);
  return seconds(Clock::now() - begin);
}

class Bench : public LocalCommunity {
 public:
  int run(int rounds, std::size_t files) {
    Options options;
    options.assets = 4000;
    options.runtime_files = 300;
    options.real_sizes = true;
    options.pack = make_pack(files);
    if (auto started = start(options); !started) return fail(started.error());
    options.pack.clear();
    if (auto signed_in = sign_in(); !signed_in) return fail(signed_in.error());
    if (auto prepared = call(halvenrod::app::prepare_server_command, R"({"serverId":"main"})"); !prepared) {
      return fail(prepared.error());
    }
    wait_quietly();

    std::vector<std::vector<double>> steps(kSteps);
    std::vector<double> totals;
    std::vector<double> references;
    std::vector<double> ratios;
    std::vector<double> read_mib;
    fmt::print("round  total   {}\n", fmt::join(std::begin(kStepNames), std::end(kStepNames), " | "));
    for (int round = 0; round < rounds; ++round) {
      // Each round is one pair, the order alternating, so a drift of the machine's load
      // weighs on both sides alike.
      const bool reference_first = round % 2 == 1;
      if (reference_first) references.push_back(reference());
      sync_disks();
      const std::uint64_t read_before = bytes_read();
      const auto begin = Clock::now();
      auto answer = call(halvenrod::app::launch_game_command, R"({"serverId":"main"})");
      const auto end = Clock::now();
      read_mib.push_back(static_cast<double>(bytes_read() - read_before) / (1 << 20));
      if (!answer) return fail(answer.error());
      auto marks = step_marks(begin, end);
      if (!wait_for_exit()) return fail("the game did not exit");
      if (!marks) return fail("the events of a step were missing");
      std::vector<double> row;
      for (std::size_t i = 0; i < kSteps; ++i) {
        row.push_back(seconds((*marks)[i + 1] - (*marks)[i]));
        steps[i].push_back(row.back());
      }
      totals.push_back(seconds(end - begin));
      if (!reference_first) references.push_back(reference());
      ratios.push_back(totals.back() / references.back());
      fmt::print("{:5}  {:.3f}  {:.3f}   reference {:.3f}   ratio {:.2f}   read {:.0f} MiB\n", round + 1, totals.back(),
                 fmt::join(row.begin(), row.end(), " | "), references.back(), ratios.back(), read_mib.back());
    }
    const std::size_t pack_mib = folder_mib("instances/main/mods") + folder_mib("instances/main/config");
    const std::size_t runtime_mib = folder_mib("runtime");
    fmt::print("\nmedians over {} rounds ({} pack files, {} MiB; {} runtime files, {} MiB):\n", rounds, files,
               pack_mib, runtime_file_count(), runtime_mib);
    for (std::size_t i = 0; i < kSteps; ++i) fmt::print("  {:32} {:.3f} s\n", kStepNames[i], median(steps[i]));
    fmt::print("  {:32} {:.3f} s (target <= 1 s)\n", "Play until the game is spawned", median(totals));
    fmt::print("  {:32} {:.3f} s\n", "sha256sum pack + sha1sum runtime", median(references));
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    fmt::print("  ratio Play / reference         {:.2f} (median of the rounds' ratios; {:.2f}-{:.2f})\n", median(ratios),
               *low, *high);
    const double read = median(read_mib);
    fmt::print("  read per Play                  {:.0f} MiB for {} MiB of pack and runtime files ({:.2f} per byte)\n",
               read, pack_mib + runtime_mib, read / static_cast<double>(pack_mib + runtime_mib));
    return 0;
  }

 private:
  static int fail(const std::string& why) {
    fmt::print(stderr, "play_bench: {}\n", why);
    return 1;
  }

  void wait_quietly() {
    std::lock_guard lock(services_.events_mutex_);
    services_.emitted.clear();
    services_.emitted_at.clear();
  }

  // The step boundaries from the events the page would see: the pack's first progress, its
  // "apply" and its last, the runtime's "checking" progress, "client-memory" as the game is
  // spawned.
  std::optional<std::array<Clock::time_point, kSteps + 1>> step_marks(Clock::time_point begin, Clock::time_point end) {
    std::lock_guard lock(services_.events_mutex_);
    std::optional<Clock::time_point> pack_first, apply, pack_last, runtime, spawned;
    for (std::size_t i = 0; i < services_.emitted.size(); ++i) {
      const auto& [event, payload] = services_.emitted[i];
      const auto at = services_.emitted_at[i];
      if (event == "client-memory") spawned = at;
      if (event != "installation-progress") continue;
      if (payload.starts_with(R"({"phase":"runtime")")) {
        if (!runtime) runtime = at;
      } else {
        if (!pack_first) pack_first = at;
        if (payload.starts_with(R"({"phase":"apply")")) apply = at;
        pack_last = at;
      }
    }
    if (!pack_first || !apply || !runtime || !spawned) return std::nullopt;
    return std::array<Clock::time_point, kSteps + 1>{begin, *pack_first, *apply, *pack_last, *runtime, *spawned, end};
  }

  std::size_t runtime_file_count() const {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(state_->data_dir / "runtime")) n += e.is_regular_file();
    return n;
  }

  std::size_t folder_mib(std::string_view rel) const {
    std::uintmax_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(state_->data_dir / rel))
      if (e.is_regular_file()) bytes += e.file_size();
    return static_cast<std::size_t>(bytes >> 20);
  }

  // What hashing the same files takes the machine's own tools.
  double reference() const {
    const fs::path data = state_->data_dir;
    sync_disks();
    return timed_shell(fmt::format("cd '{}' && find instances/main/mods instances/main/config -type f -print0 | xargs -0 sha256sum >/dev/null && "
                                   "find runtime -type f -print0 | xargs -0 sha1sum >/dev/null",
                                   data.string()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2500;
  Bench bench;
  return bench.run(rounds, files);
}
