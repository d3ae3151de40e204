#include "core/errors/platform_error.hpp"

#include <system_error>

namespace halvenrod::core {

CoreError io_error(const platform::Error& error) {
  if (error.code != 0) return CoreError::io(std::error_code(error.code, std::system_category()));
  return CoreError::io(error.message);
}

}  // namespace halvenrod::core
