#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "custom-plugins/http/ip_address.hpp"

namespace quolm::http {

// The system's hosts file as a table from name to addresses. Value type; Thread: any for
// const use.
class HostsTable {
 public:
  // A file that is missing or unreadable gives an empty table.
  static HostsTable read(const std::string& path);
  // Lines are "address name [alias...]", "#" starts a comment; a line whose address does not
  // parse is skipped.
  static HostsTable parse(std::string_view text);

  // The IPv4 addresses listed for `name` (case-insensitive), in file order, or when there are
  // none the IPv6 ones; empty when the name is not listed.
  std::vector<IpAddress> lookup(std::string_view name) const;

 private:
  std::unordered_map<std::string, std::vector<IpAddress>> names_;
};

// Where this platform keeps its hosts file.
std::string system_hosts_file_path();

}  // namespace quolm::http
