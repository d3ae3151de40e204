#include "sodium_init.hpp"

#include <sodium.h>

#include <cstdlib>

namespace halvenrod::crypto::detail {

void ensure_sodium() {
  static const bool ready = [] {
    // Fails only when the system random source cannot be opened; nothing here can work then.
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

}  // namespace halvenrod::crypto::detail
