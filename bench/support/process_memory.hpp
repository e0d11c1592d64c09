#pragma once
// Resident memory of a process tree, read from /proc (Linux).

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quolm::bench {

// Resident kB of one process (0 when it is gone).
inline long rss_kb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

inline int parent_of(const std::filesystem::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The process and every descendant (a web view's web and network processes).
inline long tree_rss_kb(int root = ::getpid()) {
  std::vector<int> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const int pid = std::stoi(name);
      if (std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
      if (std::find(tree.begin(), tree.end(), parent_of(entry.path())) != tree.end()) {
        tree.push_back(pid);
        grew = true;
      }
    }
  }
  long total = 0;
  for (int pid : tree) total += rss_kb(pid);
  return total;
}

}  // namespace quolm::bench
