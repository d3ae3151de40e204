/*
 * Replaces secrets in a stream that arrives in pieces. feed() collects bytes in pending_, chooses
 * a cut that leaves the last keep_ bytes behind, and has take() redact and release what lies
 * before it. finish() releases the rest and so must come last; as pending_ lives on between calls,
 * each stream needs its own object.
 */
#include <algorithm>

#include "core/process_log/process_log.hpp"

namespace halvenrod::core {

OutputRedactor::OutputRedactor(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
  // Empty secrets must go first: for them size() - 1 would wrap to a huge keep_, and find() would
  // match everywhere.
  std::erase_if(secrets_, [](const std::string& s) { return s.empty(); });
  for (const auto& s : secrets_) keep_ = std::max(keep_, s.size() - 1);
}

std::string OutputRedactor::feed(std::string_view bytes) {
  pending_.append(bytes);
  if (secrets_.empty()) return take(pending_.size());
  if (pending_.size() <= keep_) return {};
  // With the secret "abcd" keep_ is 3. Pending "xxabcd" gives a cut of 3, inside the match that
  // spans 2 to 6, so the cut moves to 6 and "xx[REDACTED]" is released.
  std::size_t cut = pending_.size() - keep_;
  // Never cut through an occurrence: it would reach the log half unredacted.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& secret : secrets_) {
      for (auto p = pending_.find(secret); p != std::string::npos && p < cut; p = pending_.find(secret, p + 1)) {
        if (cut < p + secret.size()) {
          cut = p + secret.size();
          moved = true;
        }
      }
    }
  }
  return take(cut);
}

std::string OutputRedactor::finish() { return take(pending_.size()); }

std::string OutputRedactor::take(std::size_t cut) {
  std::string out;
  out.reserve(cut);
  const std::string_view window(pending_.data(), cut);
  std::size_t t = 0;
  while (t < cut) {
    std::size_t best = std::string_view::npos;
    std::size_t best_len = 0;
    for (const auto& secret : secrets_) {
      const auto p = window.find(secret, t);
      if (p != std::string_view::npos && p < best) {  // the first listed wins a tie
        best = p;
        best_len = secret.size();
      }
    }
    if (best == std::string_view::npos) break;
    out.append(window.substr(t, best - t));
    out.append(kRedacted);
    t = best + best_len;
  }
  if (t < cut) out.append(window.substr(t));
  pending_.erase(0, cut);
  return out;
}

}  // namespace halvenrod::core
