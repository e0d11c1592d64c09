#pragma once
// Memory of a process tree, read from /proc (Linux).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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
inline std::vector<int> tree_pids(int root = ::getpid()) {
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
  return tree;
}

inline long tree_rss_kb(int root = ::getpid()) {
  long total = 0;
  for (int pid : tree_pids(root)) total += rss_kb(pid);
  return total;
}

// kB from /proc/PID/smaps_rollup: resident, proportional share (shared pages divided among the
// processes that map them), private, and the anonymous part (heaps, stacks, anonymous maps).
// Only the anonymous part is the process's own whoever else runs: how much of its file-backed
// pages (libraries, fonts, shared buffers) counts as private or as its share depends on which
// other processes map the same files, the measuring one included.
struct Memory {
  long rss = 0, pss = 0, private_ = 0, anonymous = 0;
  Memory& operator+=(const Memory& o) {
    rss += o.rss, pss += o.pss, private_ += o.private_, anonymous += o.anonymous;
    return *this;
  }
  // Resident pages of files and shared memory.
  long file_backed() const { return rss - anonymous; }
  // The part of them no other process maps now (anonymous pages of an exec'd process are private).
  long file_backed_private() const { return std::max(0L, private_ - anonymous); }
};

inline Memory memory_of(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    if (!(fields >> key >> kb)) continue;  // the first line names the mapping range
    if (key == "Rss:") m.rss = kb;
    else if (key == "Pss:") m.pss = kb;
    else if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_ += kb;
    else if (key == "Anonymous:") m.anonymous = kb;
  }
  return m;
}

// The resident part of the process's own heap segment ("[heap]" in /proc/PID/smaps): what the
// allocator's main arena holds, seen from outside.
inline long heap_segment_kb(int pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool in_heap = false;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      in_heap = line.ends_with("[heap]");
    } else if (in_heap && line.rfind("Rss:", 0) == 0) {
      return std::stol(line.substr(4));
    }
  }
  return 0;
}

// The process and its descendants: (its own, the descendants' summed).
inline std::pair<Memory, Memory> tree_memory(int root) {
  std::pair<Memory, Memory> out{memory_of(root), {}};
  for (int pid : tree_pids(root)) {
    if (pid != root) out.second += memory_of(pid);
  }
  return out;
}

}  // namespace quolm::bench
