/*
 * Reads the service log whole, checks that it is UTF-8 and picks its newest non-blank lines by
 * walking back from the end. The check has to precede the splitting, since the blank-line test
 * decodes characters and relies on valid input. The text helpers for paths stand apart from that
 * flow.
 */
#include "src/utils/service_log.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "custom-plugins/http/utf8.hpp"

namespace quolm::utils {

Result<std::string> read_file(const std::filesystem::path& file) {
  std::FILE* in = open_for_reading(file);
  // errno is read at once, before another library call can change it.
  if (!in) return fail(std::error_code(errno, std::generic_category()).message());
  std::string bytes;
  char buffer[16384];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), in)) > 0) bytes.append(buffer, got);
  // fread returns 0 both at the end and on an error; ferror tells them apart. errno is saved here
  // because fclose may overwrite it.
  const int error = std::ferror(in) ? errno : 0;
  std::fclose(in);
  if (error) return fail(std::error_code(error, std::generic_category()).message());
  return bytes;
}

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `line` is valid UTF-8 (the whole text was checked before splitting).
bool is_blank(std::string_view line) {
  // No increment in the loop head: decode_utf8 moves i past the character it reads. An empty line
  // skips the loop and counts as blank.
  for (std::size_t i = 0; i < line.size();) {
    const auto c = http::decode_utf8(line, i);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) { return http::utf8_sanitized(bytes, http::Utf8Replacement::kEachByte); }

std::string program_data_service_log(const std::optional<std::string>& program_data) {
  std::string folder = program_data.value_or("C:\\ProgramData");
  // Adds a separator only where none is present: "D:\Data" and "D:\Data\" both lead to
  // "D:\Data\QuolmVPN\service.log".
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "QuolmVPN\\service.log";
}

std::vector<std::string> newest_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string> lines;
  std::size_t end = text.size();
  // Walk backwards: a final line feed does not start an extra (empty) line.
  if (end > 0 && text[end - 1] == '\n') --end;
  // Only kept lines count towards the limit; blank ones are passed over. For "a\r\n\nb\n" the walk
  // takes "b", skips the empty line, then takes "a" without its CR.
  while (lines.size() < limit) {
    // At end 0 the expression end - 1 would wrap round and rfind would search the whole text
    // again. This happens when the text begins with a line feed.
    const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    std::string_view line = text.substr(begin, end - begin);
    // A CR directly before this line's LF goes with it; the last line has no LF of its own.
    const bool has_newline = begin + line.size() < text.size();
    if (has_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) lines.emplace_back(line);
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  return lines;
}

Result<std::vector<std::string>> read_service_log(const std::filesystem::path& file) {
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec) return std::vector<std::string>{};  // no log yet is not an error
  auto bytes = read_file(file);
  if (!bytes) return fail(HelperCode::kReadLog, fmt::format("failed to read service log: {}", bytes.error().message));
  const std::string& text = *bytes;
  // The whole file is checked, so one bad byte fails the read even if it lies in a line older than
  // the limit would reach.
  if (!http::is_valid_utf8(text)) {
    return fail(HelperCode::kReadLog, "failed to read service log: stream did not contain valid UTF-8");
  }
  // The lines are copied into their own strings, so they outlive the file's bytes.
  return newest_lines(text);
}

Result<std::vector<std::string>> read_service_log() { return read_service_log(service_log_path()); }

}  // namespace quolm::utils
