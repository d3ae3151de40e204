#pragma once
// Shortest round-trip text of a double in the layout of the ryu crate's formatter, which
// both the writer and error messages use: "21.0", "0.001", "1e100", "1.5e-7", "-0.0".

#include <string>

namespace halvenrod::json::detail {

// Appends the text of a finite `v`.
void append_shortest(std::string& out, double v);

}  // namespace halvenrod::json::detail
