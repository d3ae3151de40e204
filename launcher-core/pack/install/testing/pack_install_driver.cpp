// Runs one pack install in its own process, so that a test can kill it at a chosen point
// (HALV_TEST_CRASH_AT) or moment and run it again. "locked" on standard output tells that the
// install itself begins.
// Usage: pack_install_driver <instance folder> <config.json> <manifest.json> <manifest hash>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/install/install_pack.hpp"

namespace {

class NoEvents final : public halvenrod::core::EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvenrod::core;
  if (argc != 5) {
    std::fprintf(stderr, "usage: pack_install_driver <instance> <config.json> <manifest.json> <hash>\n");
    return 2;
  }
  auto config = read_launcher_config(slurp(argv[2]));
  auto manifest = read_manifest(slurp(argv[3]));
  if (!config || !manifest) {
    std::fprintf(stderr, "bad input\n");
    return 2;
  }
  auto lock = lock_instance(argv[1]);
  if (!lock) {
    std::fprintf(stderr, "%s\n", user_message(lock.error()).c_str());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  NoEvents events;
  auto summary = install_pack(*lock, *config, *manifest, argv[4], events);
  if (!summary) {
    std::fprintf(stderr, "%s\n", user_message(summary.error()).c_str());
    return 1;
  }
  std::printf("%s\n", write_repair_summary(*summary).c_str());
  return 0;
}
