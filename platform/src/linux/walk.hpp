#pragma once
// Link-free walking below a folder descriptor, shared by the folder and lock code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace halvenrod::platform::linux_fs {

// Splits a relative "/"-separated path; empty, "." and ".." components, and a leading
// "/", are refused. An empty path gives no components.
Result<std::vector<std::string_view>> split_relative(std::string_view rel);

// Opens the folder `name` directly inside `parent` without following a link.
Result<File> open_child_dir(int parent, std::string_view name);

// Opens the folder at the valid relative path `rel` below `base` in one call, the system
// itself refusing any link or escape on the way. Nothing when the system cannot, or when the
// call fails (its errno in `error`): the caller then walks one component at a time, which also
// names the failure.
std::optional<File> try_open_dir_beneath(int base, const std::string& rel, int* error = nullptr);

// The folder that holds the last component, and that component's name. The folder is
// `base` itself (borrowed, not owned) for a one-component path.
struct Parent {
  File owned;       // open when the parent is a sub-folder
  int fd = -1;      // the parent's descriptor
  std::string name; // the last component
};
Result<Parent> walk_to_parent(int base, std::string_view rel);

// An error for a call that failed with `code` on `name` inside `parent`: ELOOP and the
// ENOTDIR that O_DIRECTORY|O_NOFOLLOW gives on a link become ErrorKind::Link.
Error classify(int parent, std::string_view name, int code);

}  // namespace halvenrod::platform::linux_fs
