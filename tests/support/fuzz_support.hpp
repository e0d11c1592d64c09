#pragma once
// What the fuzz targets share: a property check, and a scratch folder for targets that hand every
// input to a reader of files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quolm::testing {

// A property that does not hold is a finding: libFuzzer keeps the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// The target's own folder, removed when the process ends; in memory where the system has such a
// folder, as a file is written for every input.
inline const std::filesystem::path& fuzz_folder() {
  // Never destroyed: the clean-up at exit still needs it.
  static const auto* folder = [] {
    std::string name =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm/quolm-fuzz-XXXXXX" : "/tmp/quolm-fuzz-XXXXXX";
    if (!::mkdtemp(name.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(fuzz_folder()); });
    return new std::filesystem::path(name);
  }();
  return *folder;
}

// Replaces `path` with the bytes.
inline void write_fuzz_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();
}

}  // namespace quolm::testing
