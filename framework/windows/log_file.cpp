#include "framework/log_file.hpp"

namespace quolm::log::detail {

// The log folder lies in the user's local application data, which the system keeps private to
// the user: there is no mode to set.
void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

std::FILE* open_private_file(const std::filesystem::path& file) { return ::_wfopen(file.c_str(), L"ab"); }

}  // namespace quolm::log::detail
