#include "dispatch/command_failure.hpp"

#include <unistd.h>

#include <optional>
#include <utility>

namespace halvenrod::app {
namespace {

struct KeptCause {
  std::string sentence;
  std::string line;
};

// Commands run to their end on one thread, so a per-thread slot cannot mix two commands.
thread_local std::optional<KeptCause> kept;

}  // namespace

std::string failure_sentence(core::CoreError error) {
  std::string line = core::developer_line(error);
  std::string sentence = core::user_message(std::move(error));
  kept = KeptCause{sentence, std::move(line)};
  return sentence;
}

void begin_command_failure_scope() { kept.reset(); }

std::string failed_command_line(std::string_view command, std::string_view sentence) {
  std::string line = "halvenrod: command ";
  line += command;
  line += " failed: ";
  if (kept && kept->sentence == sentence) {
    line += kept->line;
  } else {
    std::string flat(sentence);
    for (char& c : flat) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    line += flat;
  }
  line += '\n';
  return line;
}

void report_failed_command(std::string_view command, std::string_view sentence) {
  const std::string line = failed_command_line(command, sentence);
  // One write per line keeps lines from parallel commands whole.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace halvenrod::app
