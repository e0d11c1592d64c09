// The three filter sweeps: one walk over every filter of the engine, three predicates.
#include "services/Windows/fencelib-src/kill_switch.hpp"

#include <cstring>

namespace quolm::fencelib {
namespace {

enum class Match { kSublayer, kOwnName, kProvider };

struct Predicate {
  Match match;
  const GUID* key;    // kSublayer, kProvider
  const WCHAR* name;  // kOwnName
};

bool same_key(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Unit by unit up to and including the terminator: no folding, no trimming, no prefixes.
bool same_name(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

bool matches(const Predicate& p, const FWPM_FILTER0& filter) {
  switch (p.match) {
    case Match::kSublayer:
      return same_key(filter.subLayerKey, *p.key);
    case Match::kOwnName:
      return same_key(filter.subLayerKey, KillSwitchSublayerKey) &&
             filter.displayData.name != nullptr && same_name(filter.displayData.name, p.name);
    case Match::kProvider:
      return filter.providerKey != nullptr && same_key(*filter.providerKey, *p.key);
  }
  return false;
}

// Destroys the sweep's enumeration handle on every path out of the walk; its result is not
// looked at.
class EnumHandle {
 public:
  EnumHandle(HANDLE session, HANDLE handle) : session_(session), handle_(handle) {}
  ~EnumHandle() { FwpmFilterDestroyEnumHandle0(session_, handle_); }
  EnumHandle(const EnumHandle&) = delete;
  EnumHandle& operator=(const EnumHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE session_;
  HANDLE handle_;
};

constexpr UINT32 kWholeList = 0xFFFFFFFF;

DWORD sweep(HANDLE session, const Predicate& predicate) {
  if (session == nullptr) return ERROR_INVALID_HANDLE;
  HANDLE raw_enum = nullptr;
  if (const DWORD rc = FwpmFilterCreateEnumHandle0(session, nullptr, &raw_enum); rc != 0) {
    return rc;
  }
  const EnumHandle enumeration(session, raw_enum);
  for (;;) {
    // Declared inside the loop: each batch is released before the next request, and before
    // the enumeration handle on the way out.
    PlatformMemory<FWPM_FILTER0*> batch;
    UINT32 count = 0;
    if (const DWORD rc = FwpmFilterEnum0(session, enumeration.get(), kWholeList, batch.out(),
                                         &count);
        rc != 0) {
      write_error_line(QUOLM_WIDE("Failed to enumerate filters, error: "), rc);
      return rc;
    }
    if (count == 0 || batch.get() == nullptr) return 0;  // the walk is over
    for (UINT32 i = 0; i < count; ++i) {
      const FWPM_FILTER0* filter = batch.get()[i];
      if (filter == nullptr || !matches(predicate, *filter)) continue;
      const DWORD rc = FwpmFilterDeleteById0(session, filter->filterId);
      // Deleted meanwhile by another session: already what we want, so the walk goes on.
      if (rc == kFilterNotFound) continue;
      if (rc != 0) {
        write_error_line(QUOLM_WIDE("Failed to delete filter, error: "), rc);
        return rc;
      }
    }
  }
}

}  // namespace

DWORD DeleteFiltersInSublayer(HANDLE session, const GUID& sublayer) {
  return sweep(session, {Match::kSublayer, &sublayer, nullptr});
}

DWORD DeleteOwnFiltersByName(HANDLE session, const WCHAR* name) {
  return sweep(session, {Match::kOwnName, nullptr, name});
}

DWORD DeleteFiltersOfProvider(HANDLE session, const GUID& provider) {
  return sweep(session, {Match::kProvider, &provider, nullptr});
}

void write_error_line(const WCHAR* text, DWORD code) {
  // "<text><decimal code>\n", built without the heap.
  WCHAR line[128];
  std::size_t n = 0;
  while (text[n] != 0 && n < 100) {
    line[n] = text[n];
    ++n;
  }
  WCHAR digits[10];
  std::size_t d = 0;
  do {
    digits[d++] = static_cast<WCHAR>('0' + code % 10);
    code /= 10;
  } while (code != 0);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  line[n] = 0;
  write_error_stream(line);
}

}  // namespace quolm::fencelib
