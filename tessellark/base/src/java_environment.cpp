#include <langinfo.h>
#include <locale.h>

#include <optional>
#include <string>
#include <string_view>

#include "tessellark/base/java.hpp"

namespace tessellark {

namespace platform = halvenrod::platform;

namespace {

bool loads(const std::string& name, int mask, bool need_utf8) {
  locale_t locale = ::newlocale(mask, name.c_str(), static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  const bool ok = !need_utf8 || std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8";
  ::freelocale(locale);
  return ok;
}

// Whether a child's setlocale(LC_ALL, "") would give it a UTF-8 character set. That call
// fails as a whole, leaving the ASCII "C" locale, when any category names a locale that is
// not installed.
bool child_locale_is_utf8(const platform::Environment& env) {
  auto value = [&](std::string_view name) {
    auto v = env.get(name);
    return v && !v->empty() ? v : std::nullopt;
  };
  if (auto all = value("LC_ALL")) return loads(*all, LC_ALL_MASK, true);
  std::string ctype = "C";
  if (auto lang = value("LANG")) {
    if (!loads(*lang, LC_ALL_MASK, false)) return false;
    ctype = *lang;
  }
  for (const auto& [name, text] : env.vars()) {
    if (!name.starts_with("LC_") || text.empty()) continue;
    if (!loads(text, LC_ALL_MASK, false)) return false;
    if (name == "LC_CTYPE") ctype = text;
  }
  return loads(ctype, LC_CTYPE_MASK, true);
}

}  // namespace

platform::Environment java_process_environment() {
  platform::Environment env = platform::Environment::current();
  // Options read by every Java process; a user's agent or heap setting must not change what
  // the game or the installer's tools do.
  for (std::string_view name : {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"}) env.remove(name);
  // Java decodes file names with the character set of its locale: under "C" or "POSIX" it
  // cannot open a class path or a data folder with a Cyrillic name.
  if (!child_locale_is_utf8(env)) env.set("LC_ALL", "C.UTF-8");
  return env;
}

}  // namespace tessellark
