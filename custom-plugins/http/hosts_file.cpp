/*
 * Loads a hosts file into a map from lower-cased names to addresses and answers lookups from it.
 * Parsing and lookup fold case through the same helper, which keeps the keys matching; it changes
 * A to Z and leaves other bytes alone, whatever the locale.
 */
#include "custom-plugins/http/hosts_file.hpp"

#include <fstream>
#include <sstream>

namespace quolm::http {
namespace {

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Carriage return counts as blank because the file is read in binary mode, where a CRLF line keeps
// its CR.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

HostsTable HostsTable::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

HostsTable HostsTable::parse(std::string_view text) {
  HostsTable table;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_blank(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 2) continue;
    const auto address = parse_ip_literal(fields[0]);
    // The literal parser also accepts brackets, so a line such as "[::1] localhost" has to be
    // turned away here.
    if (!address || fields[0].front() == '[') continue;
    // A name found on several lines collects their addresses in file order.
    for (std::size_t f = 1; f < fields.size(); ++f) table.names_[ascii_lowercase(fields[f])].push_back(*address);
  }
  return table;
}

std::vector<IpAddress> HostsTable::lookup(std::string_view name) const {
  const auto it = names_.find(ascii_lowercase(name));
  if (it == names_.end()) return {};
  std::vector<IpAddress> v4;
  std::vector<IpAddress> v6;
  for (const IpAddress& a : it->second) (a.is_v4() ? v4 : v6).push_back(a);
  return v4.empty() ? v6 : v4;
}

}  // namespace quolm::http
