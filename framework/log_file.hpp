// Where the application log lives on disk: a folder and a file only the user can read, whatever
// modes an earlier run or another program left on them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "framework/result.hpp"

namespace quolm::log::detail {

// Creates the folder of `file` if need be and makes it private to the user (0700 on Linux) also
// when it exists with a looser mode; then opens `file` in that folder for appending, unbuffered,
// so that a write reaches the file at once or fails there. A new file is created private (0600
// on Linux, never more open in between), an existing one is made private. Nothing is followed
// or waited for: a folder or file that is a symbolic link, or a file that is not a regular file
// (a FIFO, a device, a folder), is refused with the reason, and so is any other failure; the
// modes of what was refused are left alone. Thread: any.
Result<std::FILE*> open_private_file(const std::filesystem::path& file);

// The open file's size on disk; nullopt when it cannot be read. Thread: any.
std::optional<std::uintmax_t> file_size(std::FILE* out);

// Cuts the open file back to `size` bytes, taking back a record that was written only in part
// (a full disk), so that no half line is left for the next record to join. Thread: any.
bool truncate_file(std::FILE* out, std::uintmax_t size);

}  // namespace quolm::log::detail
