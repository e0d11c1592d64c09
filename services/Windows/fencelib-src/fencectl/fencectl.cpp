// fencectl: loads the kill-switch library and calls one of its exports by name, so a person (or
// another program's test) can drive the kill switch by hand. Prints the export's result as a
// decimal number.
//
//   fencectl [--library PATH] EXPORT [ARGUMENT...]
//
// Exit status: 0 when the export was called (whatever it answered), 2 for a usage error, 3 when
// the library or the export cannot be loaded.
#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quolm/fwp/standin.hpp"

namespace {

using WideArg = const char16_t*;
using NoArgs = std::uint32_t (*)();
using TwoTexts = std::uint32_t (*)(WideArg, WideArg);
using OneLuid = std::uint32_t (*)(std::uint64_t);

enum class Shape { kNone, kTwoTexts, kLuid };

struct Export {
  const char* name;
  Shape shape;
  const char* arguments;
};

constexpr Export kExports[] = {
    {"KillSwitchActivate", Shape::kTwoTexts, "APP_PATH SERVICE_PATH"},
    {"KillSwitchDisable", Shape::kNone, ""},
    {"KillSwitchPermitAdapter", Shape::kTwoTexts, "FAMILY ENDPOINT_IP"},
    {"KillSwitchPermitDns", Shape::kTwoTexts, "FAMILY DNS_IP"},
    {"KillSwitchPermitInterface", Shape::kLuid, "INTERFACE_LUID"},
    {"KillSwitchPermitLan", Shape::kNone, ""},
    {"KillSwitchRemoveLan", Shape::kNone, ""},
    {"KillSwitchStatus", Shape::kNone, ""},
    {"KillSwitchVersion", Shape::kNone, ""},
};

int usage() {
  std::fprintf(stderr, "usage: fencectl [--library PATH] EXPORT [ARGUMENT...]\nexports:\n");
  for (const auto& e : kExports) std::fprintf(stderr, "  %s %s\n", e.name, e.arguments);
  return 2;
}

bool parse_luid(const char* text, std::uint64_t& out) {
  if (*text == '\0' || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(text, &end, 0);
  return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  const char* library = FENCECTL_LIBRARY;
  int next = 1;
  if (next + 1 < argc && std::strcmp(argv[next], "--library") == 0) {
    library = argv[next + 1];
    next += 2;
  }
  if (next >= argc) return usage();
  const Export* chosen = nullptr;
  for (const auto& e : kExports) {
    if (std::strcmp(argv[next], e.name) == 0) chosen = &e;
  }
  if (chosen == nullptr) return usage();
  const int given = argc - next - 1;
  const int wanted = chosen->shape == Shape::kTwoTexts ? 2 : chosen->shape == Shape::kLuid ? 1 : 0;
  if (given != wanted) return usage();

  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "fencectl: cannot load %s: %s\n", library, ::dlerror());
    return 3;
  }
  void* symbol = ::dlsym(handle, chosen->name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "fencectl: %s has no export %s\n", library, chosen->name);
    ::dlclose(handle);
    return 3;
  }

  std::uint32_t result = 0;
  switch (chosen->shape) {
    case Shape::kNone:
      result = reinterpret_cast<NoArgs>(symbol)();
      break;
    case Shape::kTwoTexts: {
      const std::u16string first = quolm::fwp::standin::utf16(argv[next + 1]);
      const std::u16string second = quolm::fwp::standin::utf16(argv[next + 2]);
      result = reinterpret_cast<TwoTexts>(symbol)(first.c_str(), second.c_str());
      break;
    }
    case Shape::kLuid: {
      std::uint64_t luid = 0;
      if (!parse_luid(argv[next + 1], luid)) {
        ::dlclose(handle);
        return usage();
      }
      result = reinterpret_cast<OneLuid>(symbol)(luid);
      break;
    }
  }
  std::printf("%u\n", static_cast<unsigned>(result));
  ::dlclose(handle);
  return 0;
}
