#pragma once
// What went wrong in a failed command, for the developer: the page only gets the player's
// sentence, so the cause is kept per thread while the command runs and written to the
// launcher's standard error, one line, when it fails.

#include <string>
#include <string_view>

#include "core/errors/core_error.hpp"

namespace halvenrod::app {

// The player's sentence for a core failure; its cause is kept for the failure line.
std::string failure_sentence(core::CoreError error);

// Forgets the cause kept by an earlier command on this thread.
void begin_command_failure_scope();

// The line for a command that answered `sentence`: the kept cause when it belongs to that
// sentence, else the sentence alone.
std::string failed_command_line(std::string_view command, std::string_view sentence);

// Writes failed_command_line to the standard error in one write.
void report_failed_command(std::string_view command, std::string_view sentence);

}  // namespace halvenrod::app
