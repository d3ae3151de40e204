#pragma once

namespace halvenrod::crypto::detail {

// libsodium must be initialised once before its first use; safe from any thread.
void ensure_sodium();

}  // namespace halvenrod::crypto::detail
