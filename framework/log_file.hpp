// Where the application log lives on disk: a folder and a file only the user can read, whatever
// modes an earlier run or another program left on them.
#pragma once

#include <cstdio>
#include <filesystem>

namespace quolm::log::detail {

// Creates `folder` if need be and makes it private to the user (0700 on Linux) also when it
// exists with a looser mode. Failures are left to the open that follows. Thread: any.
void make_private_folder(const std::filesystem::path& folder);

// Opens `file` for appending: a new file is created private (0600 on Linux, never more open in
// between), an existing one is made private. nullptr when it cannot be opened. Thread: any.
std::FILE* open_private_file(const std::filesystem::path& file);

}  // namespace quolm::log::detail
