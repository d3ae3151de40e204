/*
 * Finds Java runtimes on the system, asks each for its version and picks the one closest to the
 * wanted major version. Candidate paths come from PATH, JAVA_HOME and a folder of installed
 * runtimes; each is started with -version, all at the same time under one deadline. The text they
 * print is parsed into a version and a major number, from which a distance to the wanted one is
 * computed. A candidate that fails to start, answer or parse keeps an empty version and is passed
 * over.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "tessellark/base/java.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

namespace {

bool is_plain_file(const std::filesystem::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works out each code point, as well-formed bytes alone are not enough. C0 80 gives 0, which is
// too small for two bytes; ED A0 80 gives the surrogate D800; F4 90 80 80 gives 110000, past the
// last code point. All three are refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Reads a whole decimal number with an optional plus sign; other characters make it fail. The
// limit is tested after each digit, so the 64-bit value cannot overflow however long the text is.
std::optional<std::uint32_t> parse_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Handles the old and new numbering: "1.8.0_292" gives 8, "17.0.1" gives 17, "8u292" gives 8 and
// "21" gives 21. A lone "1" gives nothing, since the major number would be the part after the dot.
std::optional<std::uint32_t> major_of(std::string_view v) {
  if (const std::size_t dot = v.find('.'); dot != std::string_view::npos) {
    auto first = parse_part(v.substr(0, dot));
    if (!first) return std::nullopt;
    if (*first != 1) return first;
    std::string_view rest = v.substr(dot + 1);
    return parse_part(rest.substr(0, rest.find('.')));
  }
  if (const std::size_t u = v.find('u'); u != std::string_view::npos) return parse_part(v.substr(0, u));
  auto whole = parse_part(v);
  if (!whole || *whole == 1) return std::nullopt;
  return whole;
}

// Gives the distance from the wanted version, with 0 the best, or nothing if unusable. Below 9
// only the exact version will do: 11 does not serve for 8. From 9 on newer ones are accepted, so
// 21 for a wanted 17 gives 4, while 11 gives nothing.
std::optional<std::uint32_t> compatibility(std::uint32_t major, std::uint32_t wanted) {
  if (wanted < 9) return major == wanted ? std::optional<std::uint32_t>(0) : std::nullopt;
  if (major >= wanted) return major - wanted;
  return std::nullopt;
}

}  // namespace

// The first line holding a quoted text decides. From openjdk version "17.0.9" it takes 17.0.9; if
// that text has no major number, later lines are not tried.
std::optional<JavaVersionText> parse_java_version_output(std::string_view output) {
  if (!valid_utf8(output)) return std::nullopt;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const std::size_t first = line.find('"');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find('"', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view text = line.substr(first + 1, second - first - 1);
    auto major = major_of(text);
    if (!major) return std::nullopt;
    return JavaVersionText{std::string(text), *major};
  }
  return std::nullopt;
}

JavaSearchPlaces JavaSearchPlaces::from_environment() {
  JavaSearchPlaces places;
  // An empty PATH is kept, because its one empty entry stands for the current folder. An empty
  // JAVA_HOME counts as unset.
  if (const char* path = std::getenv("PATH")) places.path = path;
  if (const char* home = std::getenv("JAVA_HOME"); home && *home) places.java_home = home;
  return places;
}

// The order of the result matters: find_java_candidates prefers the earlier of two equally good
// runtimes. A path found twice keeps its first place.
std::vector<std::filesystem::path> java_candidate_paths(const JavaSearchPlaces& places) {
  std::vector<std::filesystem::path> found;
  auto consider = [&](std::filesystem::path file) {
    if (!is_plain_file(file)) return;
    if (std::find(found.begin(), found.end(), file) != found.end()) return;
    found.push_back(std::move(file));
  };
  if (places.path) {
    std::string_view rest = *places.path;
    // An entry is handled before the test for a further colon, so the last one is included.
    // "/a::/b" yields /a/java, java and /b/java.
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // An empty entry names the current folder.
      consider(entry.empty() ? std::filesystem::path("java") : std::filesystem::path(std::string(entry)) / "java");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (places.java_home) consider(std::filesystem::path(*places.java_home) / "bin" / "java");
  std::error_code ec;
  std::vector<std::filesystem::path> homes;
  for (std::filesystem::directory_iterator it(places.jvm_root, ec), end; !ec && it != end; it.increment(ec))
    homes.push_back(it->path());
  // Directory order is unspecified; sorting makes the choice between equal runtimes repeatable.
  std::sort(homes.begin(), homes.end());
  for (const auto& home : homes) consider(home / "bin" / "java");
  return found;
}

// Fills in version and compatible in place. Each Probe points into candidates, so the vector must
// not grow or shrink until this returns.
void probe_java_versions(std::vector<Jvm>& candidates, std::uint32_t major, ProbeLimits limits) {
  struct Probe {
    Jvm* jvm;
    std::optional<platform::Child> child;
  };
  std::vector<Probe> probes;
  for (Jvm& jvm : candidates) {
    platform::Command command;
    command.program = jvm.file;
    command.args = {"-version"};
    command.environment = java_process_environment();
    command.std_out = platform::Stdio::Null;
    // java -version prints to stderr, not to stdout.
    command.std_err = platform::Stdio::Pipe;
    auto child = platform::spawn(command);
    if (child) probes.push_back(Probe{&jvm, std::move(*child)});
  }
  auto finish = [&](Probe& probe, const platform::ExitStatus& status) {
    if (status.success()) {
      if (auto pipe = probe.child->take_stderr()) {
        if (auto output = pipe->read_to_end(std::size_t{1} << 20)) {
          if (auto version = parse_java_version_output(*output)) {
            probe.jvm->version = version->text;
            probe.jvm->compatible = compatibility(version->major, major);
          }
        }
      }
    }
    // An empty child marks the probe as done, and the final loop skips it.
    probe.child.reset();
  };
  // Each probe is answered by its own exit; all run at once, so one deadline covers them.
  const auto deadline = platform::monotonic_now() + std::chrono::duration_cast<std::chrono::nanoseconds>(limits.timeout);
  for (Probe& probe : probes) {
    // Each wait gets only what is left of the shared time: with a limit of 1000 ms, if the first
    // takes 700, the second has 300. Past the deadline the wait is 0, so a child that has already
    // exited can still be collected.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::monotonic_now());
    auto status = probe.child->wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (status && *status) finish(probe, **status);
  }
  // Children still running are ended and reaped, so none outlives the install.
  for (Probe& probe : probes) {
    if (!probe.child) continue;
    (void)probe.child->kill();
    (void)probe.child->wait();
    probe.child.reset();
  }
}

std::optional<Jvm> find_java_candidates(InstallHandler& handler, std::uint32_t major, const JavaSearchPlaces& places,
                                        ProbeLimits limits) {
  std::vector<Jvm> candidates;
  for (auto& file : java_candidate_paths(places)) candidates.push_back(Jvm{std::move(file), {}, {}, {}, {}});
  if (candidates.empty()) return std::nullopt;
  probe_java_versions(candidates, major, limits);
  const Jvm* chosen = nullptr;
  for (const Jvm& jvm : candidates) {
    if (!jvm.version) continue;
    handler.on_event(event::JvmCandidate{jvm.compatible.has_value(), &jvm.file, *jvm.version});
    // The strict comparison keeps the earlier candidate on a tie. For a wanted 17, runtimes 21, 17
    // and 17 have distances 4, 0 and 0, and the second is chosen.
    if (jvm.compatible && (chosen == nullptr || *jvm.compatible < *chosen->compatible)) chosen = &jvm;
  }
  if (chosen == nullptr) return std::nullopt;
  Jvm out = *chosen;
  out.links.reset();
  return out;
}

std::optional<Jvm> find_java_candidates(InstallHandler& handler, std::uint32_t major) {
  return find_java_candidates(handler, major, JavaSearchPlaces::from_environment());
}

}  // namespace tessellark
