/*
 * Turns a platform failure into an Io error, treating code 0 as "no system error, use the layer's
 * text".
 */
#include "core/errors/platform_error.hpp"

#include <system_error>

namespace halvenrod::core {

CoreError io_error(const platform::Error& error) {
  CoreError io = error.code != 0 ? CoreError::io(std::error_code(error.code, std::system_category()))
                                 : CoreError::io(error.message);
  io.entry = error.entry;
  return io;
}

}  // namespace halvenrod::core
