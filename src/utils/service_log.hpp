#pragma once
// Where the tunnel service's log lives and how it is read: plain file and text work, no runtime.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace quolm::utils {

// Failure codes of the service-log helpers.
enum class HelperCode {
  kReadLog = 1,    // the service log could not be read
  kNoLog = 2,      // nothing to export
  kCreateDir = 3,  // the export folder could not be made
  kCopy = 4,       // the copy failed
  kLookup = 5,     // the resolver found nothing
};

inline constexpr std::size_t kServiceLogLineLimit = 500;

// --- where the service log lives ---

// The tunnel service's log file. Windows: "%ProgramData%\QuolmVPN\service.log" ("C:\ProgramData"
// when ProgramData is unset or not valid Unicode). Linux: a build-time folder (in test builds the
// environment variable QUOLM_TEST_SERVICE_LOG_DIR replaces it). Thread: any.
std::filesystem::path service_log_path();

// The Windows rule as text, from the value of ProgramData (nullopt: unset or not Unicode).
std::string program_data_service_log(const std::optional<std::string>& program_data);

// --- reading ---

// The whole file's bytes, or the system's text of why not. Thread: any.
Result<std::string> read_file(const std::filesystem::path& file);

// Opens `file` for binary reading (platform file), or null with errno set. Thread: any.
std::FILE* open_for_reading(const std::filesystem::path& file);

// The newest non-blank lines of `text`, newest first, at most `limit`. Lines end at LF; a CR
// right before the LF goes with it. A line of Unicode white space only counts as blank.
std::vector<std::string> newest_lines(std::string_view text, std::size_t limit = kServiceLogLineLimit);

// An empty list when the file's attributes cannot be read (no log yet); otherwise the newest
// lines, or "failed to read service log: {}" (also for content that is not UTF-8).
Result<std::vector<std::string>> read_service_log(const std::filesystem::path& file);
Result<std::vector<std::string>> read_service_log();

// A path as UTF-8 text; what cannot be represented becomes U+FFFD. Thread: any.
std::string path_text(const std::filesystem::path& path);
// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quolm::utils
