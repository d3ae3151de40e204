// Asks for a loader's work folder as the installer's caller does, in whatever user and
// namespaces it is started, and prints the answer: "ok\n<path>" or "refused\n<why>".

#include <cstdio>

#include "tessellark/base/work_dir.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <work folder name>\n", argv[0]);
    return 2;
  }
  const auto folder = tessellark::private_work_dir(argv[1]);
  if (folder) {
    std::printf("ok\n%s", folder->c_str());
  } else {
    std::printf("refused\n%s", folder.error().message().c_str());
  }
  return 0;
}
