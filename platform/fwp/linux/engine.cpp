// The stand-in filtering engine: the management calls of the shim, each one atomic under the
// engine's lock, with the platform's error codes.
#include "platform/fwp/linux/memory.hpp"
#include "platform/fwp/linux/store.hpp"

#include <quolm/fwp/standin.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <random>

namespace quolm::fwp::standin {
namespace {

using detail::Block;
using detail::EngineDown;
using detail::LockedStore;

// The FWP_E_ codes are negative HRESULTs such as 0x80320003, while the entry points return DWORD.
// The cast keeps the 32 bits as they are.
DWORD code(HRESULT hr) { return static_cast<DWORD>(hr); }

// Handles are tagged numbers, so a session handle is never taken for an enumeration handle.
constexpr std::uint64_t kSessionTag = 0x5E55ull << 32;
// The tag fills bits 32 to 47, so an id has to stay below 2^32 or it would spill into the tag.
constexpr std::uint64_t kEnumTag = 0xE4E4ull << 32;
constexpr std::uint64_t kTagMask = 0xFFFFull << 32;

// Session 1 becomes 0x5E5500000001. The tag is never zero, so a handle made here is not null even
// for id 0. The round trip through uintptr_t needs 64-bit pointers.
HANDLE make_handle(std::uint64_t tag, std::uint64_t id) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(tag | id));
}

// Undoes make_handle. A null handle, or one of the other kind, has a different tag and gives
// nullopt; a matching tag does not prove that the id is still open, which callers look up
// themselves.
std::optional<std::uint64_t> handle_id(std::uint64_t tag, HANDLE handle) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
  if ((value & kTagMask) != tag) return std::nullopt;
  return value & ~kTagMask;
}

bool session_open(const State& s, HANDLE engine) {
  // A closed session still has a well-formed handle, so the id must also be found in the list.
  const auto id = handle_id(kSessionTag, engine);
  return id && std::any_of(s.open_sessions.begin(), s.open_sessions.end(),
                           [&](const Session& session) { return session.id == *id; });
}

// Counts the call and fires an armed fault. Yields the fault when it fires.
std::optional<Fault> count_call(State& s, const char* function) {
  // Counted whether or not a fault is armed, and before the session check in engine_call, so calls
  // with a stale handle count too.
  ++s.calls[function];
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    if (it->function != function) continue;
    // Each armed fault has its own counter: with nth 2 the first call passes and the second fires.
    // The return on firing means that later faults armed for the same function do not count this
    // call.
    if (++it->calls == it->nth) {
      // Copied before the erase, which destroys the element; a fired fault is gone and cannot fire
      // again.
      Fault fired = *it;
      s.faults.erase(it);
      return fired;
    }
  }
  return std::nullopt;
}

// What a call may do to the engine: a process that may only read the engine's folder may still
// walk it in sessions of its own.
enum class Access { kRead, kChange };

// Runs one engine call under the lock: counts it, fires faults, checks the session (when one is
// given), then runs `body`, which changes the state only when it succeeds. A read-only process
// counts nothing and fires no faults or test hooks: it can write none of them back.
template <class Body>
DWORD engine_call(const char* function, Access access, const HANDLE* engine, Body&& body) noexcept {
  // The function is noexcept and serves C entry points, so whatever is thrown inside has to become
  // an error code here. A throw skips commit().
  try {
    LockedStore store;
    State& s = store.state();
    if (store.read_only()) {
      // The session check comes before the access check, so a stale handle gives
      // ERROR_INVALID_HANDLE even for a call that would be denied anyway.
      if (engine != nullptr && !session_open(s, *engine)) {
        store.keep();
        return ERROR_INVALID_HANDLE;
      }
      if (access == Access::kChange) {
        store.keep();
        return ERROR_ACCESS_DENIED;
      }
      // The hook is taken out of the state while the body runs and put back afterwards. Otherwise
      // FwpmFilterEnum0 would advance it and delete a filter in a process that may only read.
      std::optional<Vanish> hook;
      std::swap(hook, s.vanish);
      const DWORD rc = body(s);
      std::swap(hook, s.vanish);
      store.commit();
      return rc;
    }
    // A fault replaces the call: the body does not run and a bad session handle goes unreported.
    // The commit is still needed to keep the raised counters and the removal of the fired fault.
    if (auto fault = count_call(s, function)) {
      store.commit();
      return fault->code;
    }
    if (engine != nullptr && !session_open(s, *engine)) {
      store.commit();
      return ERROR_INVALID_HANDLE;
    }
    const DWORD rc = body(s);
    // Commits whatever the body returned, because count_call has already changed the state. A body
    // must therefore finish its checks before it touches a record; a half-made change would be
    // saved along with the error.
    store.commit();
    return rc;
  } catch (const EngineDown&) {
    return EPT_S_NOT_REGISTERED;
  } catch (const detail::LockTimedOut&) {
    return code(FWP_E_TIMEOUT);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return EPT_S_NOT_REGISTERED;
  }
}

// --- copying records in ---

std::optional<std::u16string> read_text(const WCHAR* text) {
  // Null and empty text stay distinct: null becomes nullopt, which copy_text turns back into null.
  // Callers that dereference the result directly have ruled out null first.
  if (text == nullptr) return std::nullopt;
  std::u16string out;
  while (*text != 0) out.push_back(*text++);
  return out;
}

// Size 0 is valid with a null pointer and gives an empty result. The bytes are copied, so the
// caller may free its buffer after the call.
DWORD read_blob(const FWP_BYTE_BLOB& blob, Bytes& out) {
  if (blob.size != 0 && blob.data == nullptr) return code(FWP_E_NULL_POINTER);
  out.assign(blob.data, blob.data + blob.size);
  return NO_ERROR;
}

// Together with is_v6_layer this is the full list of layers read_filter accepts. The family also
// decides which address types type_fits allows.
bool is_v4_layer(const GUID& layer) {
  return layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4 || layer == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
}

bool is_v6_layer(const GUID& layer) {
  return layer == FWPM_LAYER_ALE_AUTH_CONNECT_V6 || layer == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
}

// The inverse of a contiguous mask is a run of low ones, and adding 1 to that shares no bit with
// it. For 0xFFFFFF00 it is 0xFF & 0x100 = 0; for 0xFF00FF00 it is 0x00FF00FF & 0x00FF0100, not 0.
// Masks 0 and 0xFFFFFFFF both pass.
bool contiguous_mask(std::uint32_t mask) { return (~mask & (~mask + 1)) == 0; }

// The value types each condition field takes on the given layer.
bool type_fits(const GUID& field, FWP_DATA_TYPE type, bool v4) {
  if (field == FWPM_CONDITION_ALE_APP_ID) return type == FWP_BYTE_BLOB_TYPE;
  if (field == FWPM_CONDITION_IP_REMOTE_ADDRESS) {
    return v4 ? (type == FWP_UINT32 || type == FWP_V4_ADDR_MASK)
              : (type == FWP_BYTE_ARRAY16_TYPE || type == FWP_V6_ADDR_MASK);
  }
  if (field == FWPM_CONDITION_IP_PROTOCOL) return type == FWP_UINT8;
  if (field == FWPM_CONDITION_IP_LOCAL_PORT || field == FWPM_CONDITION_IP_REMOTE_PORT) {
    return type == FWP_UINT16;
  }
  if (field == FWPM_CONDITION_IP_LOCAL_INTERFACE) return type == FWP_UINT64;
  return false;
}

// Kept apart from type_fits so that an unknown field gives FWP_E_CONDITION_NOT_FOUND and not a
// type mismatch. A new field has to be added to both, and to matches() in classify.cpp to have any
// effect there.
bool known_field(const GUID& field) {
  return field == FWPM_CONDITION_ALE_APP_ID || field == FWPM_CONDITION_IP_REMOTE_ADDRESS ||
         field == FWPM_CONDITION_IP_PROTOCOL || field == FWPM_CONDITION_IP_LOCAL_PORT ||
         field == FWPM_CONDITION_IP_REMOTE_PORT || field == FWPM_CONDITION_IP_LOCAL_INTERFACE;
}

// Checks field, match type and value type in that order, then copies the value that the type
// selects. On failure `out` may be half filled, so the caller has to drop it.
DWORD read_condition(const FWPM_FILTER_CONDITION0& in, bool v4, Condition& out) {
  if (!known_field(in.fieldKey)) return code(FWP_E_CONDITION_NOT_FOUND);
  if (in.matchType != FWP_MATCH_EQUAL) return code(FWP_E_INVALID_PARAMETER);
  const auto& v = in.conditionValue;
  if (!type_fits(in.fieldKey, v.type, v4)) return code(FWP_E_TYPE_MISMATCH);
  out.field = in.fieldKey;
  out.match = in.matchType;
  out.value.type = v.type;
  switch (v.type) {
    case FWP_UINT8:
      out.value.number = v.uint8;
      break;
    case FWP_UINT16:
      out.value.number = v.uint16;
      break;
    case FWP_UINT32:
      out.value.number = v.uint32;
      break;
    case FWP_UINT64:
      // The union holds 64-bit numbers by pointer. The number itself is stored, so nothing in the
      // state points into the caller's memory.
      if (v.uint64 == nullptr) return code(FWP_E_NULL_POINTER);
      out.value.number = *v.uint64;
      break;
    case FWP_BYTE_ARRAY16_TYPE:
      if (v.byteArray16 == nullptr) return code(FWP_E_NULL_POINTER);
      out.value.bytes.assign(v.byteArray16->byteArray16, v.byteArray16->byteArray16 + 16);
      break;
    case FWP_BYTE_BLOB_TYPE:
      if (v.byteBlob == nullptr) return code(FWP_E_NULL_POINTER);
      if (auto rc = read_blob(*v.byteBlob, out.value.bytes); rc != NO_ERROR) return rc;
      break;
    case FWP_V4_ADDR_MASK:
      if (v.v4AddrMask == nullptr) return code(FWP_E_NULL_POINTER);
      if (!contiguous_mask(v.v4AddrMask->mask)) return code(FWP_E_INVALID_NET_MASK);
      // The address is stored with its host bits; matches() masks both sides when it compares.
      out.value.number = v.v4AddrMask->addr;
      out.value.mask = v.v4AddrMask->mask;
      break;
    case FWP_V6_ADDR_MASK:
      if (v.v6AddrMask == nullptr) return code(FWP_E_NULL_POINTER);
      // A longer prefix would make v6_prefix_match read past the 16 address bytes.
      if (v.v6AddrMask->prefixLength > 128) return code(FWP_E_INVALID_NET_MASK);
      out.value.bytes.assign(v.v6AddrMask->addr, v.v6AddrMask->addr + 16);
      out.value.prefix = v.v6AddrMask->prefixLength;
      break;
    default:
      // Not reached as long as each type that type_fits accepts has a case above. A type added
      // only there would be refused here.
      return code(FWP_E_TYPE_MISMATCH);
  }
  return NO_ERROR;
}

constexpr std::uint32_t kKnownFilterFlags = FWPM_FILTER_FLAG_PERSISTENT | FWPM_FILTER_FLAG_BOOTTIME;

bool zero_guid(const GUID& g) { return g == GUID{}; }

// Drawn from the system each time, so forked processes never repeat each other's keys.
GUID fresh_key() {
  // Four 32-bit draws fill the 128 bits of the key.
  std::random_device device;
  const std::uint64_t a = (static_cast<std::uint64_t>(device()) << 32) | device();
  const std::uint64_t b = (static_cast<std::uint64_t>(device()) << 32) | device();
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(a);
  g.Data2 = static_cast<std::uint16_t>(a >> 32);
  // Sets the version nibble to 4, as in a random UUID: 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
  // Sets the top two bits to binary 10, the UUID variant: 0xFF becomes 0xBF.
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// Checks and copies a filter record. Leaves `out` unusable on failure.
DWORD read_filter(const State& s, const FWPM_FILTER0& in, Filter& out) {
  // Unknown bits are refused, and so is the pair persistent and boot-time: each flag is valid
  // alone, but the value 3 is not.
  if ((in.flags & ~kKnownFilterFlags) != 0 ||
      (in.flags & FWPM_FILTER_FLAG_PERSISTENT && in.flags & FWPM_FILTER_FLAG_BOOTTIME)) {
    return code(FWP_E_INVALID_FLAGS);
  }
  const bool v4 = is_v4_layer(in.layerKey);
  if (!v4 && !is_v6_layer(in.layerKey)) return code(FWP_E_LAYER_NOT_FOUND);
  // The sublayer has to exist already, as does the provider when one is named. Adding therefore
  // goes provider, sublayer, filter, and the delete calls enforce the reverse.
  if (std::none_of(s.sublayers.begin(), s.sublayers.end(),
                   [&](const Sublayer& l) { return l.key == in.subLayerKey; })) {
    return code(FWP_E_SUBLAYER_NOT_FOUND);
  }
  if (in.providerKey != nullptr &&
      std::none_of(s.providers.begin(), s.providers.end(),
                   [&](const Provider& p) { return p.key == *in.providerKey; })) {
    return code(FWP_E_PROVIDER_NOT_FOUND);
  }
  out.weight.type = in.weight.type;
  switch (in.weight.type) {
    case FWP_EMPTY:
      break;
    case FWP_UINT8:
      // 15 is the largest weight that fits in the four top bits. 16 << 60 would overflow to 0 and
      // turn the heaviest filter into the lightest.
      if (in.weight.uint8 > 15) return code(FWP_E_INVALID_WEIGHT);
      out.weight.number = in.weight.uint8;
      break;
    case FWP_UINT64:
      // As with condition values, the 64-bit weight arrives by pointer and is stored as a number.
      if (in.weight.uint64 == nullptr) return code(FWP_E_NULL_POINTER);
      out.weight.number = *in.weight.uint64;
      break;
    default:
      return code(FWP_E_INVALID_WEIGHT);
  }
  if (in.action.type != FWP_ACTION_BLOCK && in.action.type != FWP_ACTION_PERMIT) {
    return code(FWP_E_INVALID_ACTION_TYPE);
  }
  // No conditions at all is valid, and such a filter matches everything on its layer. A null array
  // is refused only when the count says there are entries.
  if (in.numFilterConditions != 0 && in.filterCondition == nullptr) {
    return code(FWP_E_NULL_POINTER);
  }
  for (UINT32 i = 0; i < in.numFilterConditions; ++i) {
    Condition c;
    if (auto rc = read_condition(in.filterCondition[i], v4, c); rc != NO_ERROR) return rc;
    out.conditions.push_back(std::move(c));
  }
  if (auto rc = read_blob(in.providerData, out.provider_data); rc != NO_ERROR) return rc;
  // Only a key chosen by the caller is checked for duplicates. An all-zero key asks for a fresh
  // one, so several filters may be added with it.
  if (!zero_guid(in.filterKey) &&
      std::any_of(s.filters.begin(), s.filters.end(),
                  [&](const Filter& f) { return f.key == in.filterKey; })) {
    return code(FWP_E_ALREADY_EXISTS);
  }
  out.key = zero_guid(in.filterKey) ? fresh_key() : in.filterKey;
  out.name = read_text(in.displayData.name);
  out.description = read_text(in.displayData.description);
  out.flags = in.flags;
  // Without a provider the optional stays empty, and copy_filter then sets no provider key.
  if (in.providerKey != nullptr) out.provider = *in.providerKey;
  out.layer = in.layerKey;
  out.sublayer = in.subLayerKey;
  out.action = in.action.type;
  return NO_ERROR;
}

// --- copying records out ---

WCHAR* copy_text(Block& block, const std::optional<std::u16string>& text) {
  if (!text) return nullptr;
  // The extra unit is for the terminator. It is not written here, so the function counts on make()
  // returning zeroed units.
  auto* out = block.make<WCHAR>(text->size() + 1);
  std::copy(text->begin(), text->end(), out);
  return out;
}

// Empty data comes out as size 0 with a null pointer, a form that read_blob accepts again.
FWP_BYTE_BLOB copy_blob(Block& block, const Bytes& bytes) {
  FWP_BYTE_BLOB blob{};
  blob.size = static_cast<UINT32>(bytes.size());
  if (!bytes.empty()) {
    blob.data = block.make<UINT8>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), blob.data);
  }
  return blob;
}

// The reverse of read_condition's switch. Whatever the union holds by pointer is allocated in the
// same block as the record, so the record and all its parts share one lifetime.
FWP_CONDITION_VALUE0 copy_value(Block& block, const Value& v) {
  FWP_CONDITION_VALUE0 out{};
  out.type = v.type;
  switch (v.type) {
    case FWP_UINT8:
      out.uint8 = static_cast<UINT8>(v.number);
      break;
    case FWP_UINT16:
      out.uint16 = static_cast<UINT16>(v.number);
      break;
    case FWP_UINT32:
      out.uint32 = static_cast<UINT32>(v.number);
      break;
    case FWP_UINT64:
      out.uint64 = block.make<UINT64>();
      *out.uint64 = v.number;
      break;
    case FWP_BYTE_ARRAY16_TYPE:
      out.byteArray16 = block.make<FWP_BYTE_ARRAY16>();
      // Copies as many bytes as are stored into a fixed array of 16. This holds because
      // read_condition stores exactly 16 for this type, and for the address of a V6 mask below.
      std::copy(v.bytes.begin(), v.bytes.end(), out.byteArray16->byteArray16);
      break;
    case FWP_BYTE_BLOB_TYPE:
      out.byteBlob = block.make<FWP_BYTE_BLOB>();
      *out.byteBlob = copy_blob(block, v.bytes);
      break;
    case FWP_V4_ADDR_MASK:
      out.v4AddrMask = block.make<FWP_V4_ADDR_AND_MASK>();
      out.v4AddrMask->addr = static_cast<UINT32>(v.number);
      out.v4AddrMask->mask = v.mask;
      break;
    case FWP_V6_ADDR_MASK:
      out.v6AddrMask = block.make<FWP_V6_ADDR_AND_MASK>();
      std::copy(v.bytes.begin(), v.bytes.end(), out.v6AddrMask->addr);
      out.v6AddrMask->prefixLength = v.prefix;
      break;
    default:
      break;
  }
  return out;
}

// Fills a caller-visible record whose pointers lead only into the block, not into the state. The
// copy therefore stays valid after the lock is gone and the filter has been deleted. Optional
// parts that are absent are not assigned, so `out` has to arrive zeroed.
void copy_filter(Block& block, const Filter& f, FWPM_FILTER0& out) {
  out.filterKey = f.key;
  out.displayData.name = copy_text(block, f.name);
  out.displayData.description = copy_text(block, f.description);
  out.flags = f.flags;
  if (f.provider) {
    out.providerKey = block.make<GUID>();
    *out.providerKey = *f.provider;
  }
  out.providerData = copy_blob(block, f.provider_data);
  out.layerKey = f.layer;
  out.subLayerKey = f.sublayer;
  out.weight.type = f.weight.type;
  // An empty weight needs no value, only the type set above.
  if (f.weight.type == FWP_UINT8) {
    out.weight.uint8 = static_cast<UINT8>(f.weight.number);
  } else if (f.weight.type == FWP_UINT64) {
    out.weight.uint64 = block.make<UINT64>();
    *out.weight.uint64 = f.weight.number;
  }
  out.numFilterConditions = static_cast<UINT32>(f.conditions.size());
  if (!f.conditions.empty()) {
    out.filterCondition = block.make<FWPM_FILTER_CONDITION0>(f.conditions.size());
    for (std::size_t i = 0; i < f.conditions.size(); ++i) {
      out.filterCondition[i].fieldKey = f.conditions[i].field;
      out.filterCondition[i].matchType = f.conditions[i].match;
      out.filterCondition[i].conditionValue = copy_value(block, f.conditions[i].value);
    }
  }
  out.action.type = f.action;
  out.filterId = f.id;
  // The effective weight is reported as 64 bits whatever form was given: a UINT8 weight of 3 reads
  // back as 0x3000000000000000, while `weight` keeps the 3.
  out.effectiveWeight.type = FWP_UINT64;
  out.effectiveWeight.uint64 = block.make<UINT64>();
  *out.effectiveWeight.uint64 =
      f.weight.type == FWP_UINT8 ? (f.weight.number << 60) : f.weight.number;
}

}  // namespace
}  // namespace quolm::fwp::standin

using namespace quolm::fwp::standin;  // NOLINT: the C entry points below implement its engine

// --- sessions ---

QUOLM_FWP_API DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService,
                                    SEC_WINNT_AUTH_IDENTITY_W* /*authIdentity*/,
                                    const FWPM_SESSION0* session, HANDLE* engineHandle) {
  // Does not go through engine_call, since there is no session to check yet and a fault here can
  // also take the null-handle form. The lock, the counting and the error codes are repeated by
  // hand.
  if (engineHandle == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    detail::LockedStore store;
    State& s = store.state();
    if (auto fault = store.read_only() ? std::nullopt : count_call(s, "FwpmEngineOpen0")) {
      store.commit();
      // This fault reports success but yields a null handle, which lets a test see whether the
      // caller looks at the handle as well as the code.
      if (fault->null_handle) {
        *engineHandle = nullptr;
        return NO_ERROR;
      }
      return fault->code;
    }
    // Only the local engine, Windows authentication and undynamic sessions are served here.
    if (serverName != nullptr || authnService != RPC_C_AUTHN_WINNT || session != nullptr) {
      store.commit();
      return ERROR_INVALID_PARAMETER;
    }
    // Ids only count up, so the handle of a closed session does not come to name a later one.
    const std::uint64_t id = s.next_session++;
    s.open_sessions.push_back({id, detail::current_owner()});
    ++s.counters.sessions_opened;
    // Committed before the handle is written, so the caller does not receive a handle to a session
    // that failed to be saved.
    store.commit();
    *engineHandle = make_handle(kSessionTag, id);
    return NO_ERROR;
  } catch (const detail::LockTimedOut&) {
    return code(FWP_E_TIMEOUT);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return EPT_S_NOT_REGISTERED;
  }
}

QUOLM_FWP_API DWORD FwpmEngineClose0(HANDLE engineHandle) {
  // Marked as a read although it changes the session list, so that a read-only process can close
  // the sessions it opened.
  return engine_call("FwpmEngineClose0", Access::kRead, &engineHandle, [&](State& s) -> DWORD {
    // The optional holds a value here because engine_call has already found the session through
    // the same handle. The other bodies that dereference handle_id for the engine handle rely on
    // this too.
    const auto id = *handle_id(kSessionTag, engineHandle);
    std::erase_if(s.open_sessions, [&](const Session& session) { return session.id == id; });
    ++s.counters.sessions_closed;
    // Enumerations that were not destroyed go with their session. Their number is added up so that
    // a test can find a caller that leaks them.
    s.counters.enums_left_at_close +=
        std::erase_if(s.enums, [&](const EnumHandle& e) { return e.session == id; });
    return NO_ERROR;
  });
}

// --- providers ---

QUOLM_FWP_API DWORD FwpmProviderAdd0(HANDLE engineHandle, const FWPM_PROVIDER0* provider,
                                     PSECURITY_DESCRIPTOR /*sd*/) {
  return engine_call("FwpmProviderAdd0", Access::kChange, &engineHandle, [&](State& s) -> DWORD {
    if (provider == nullptr) return code(FWP_E_NULL_POINTER);
    // The persistent flag is the only one known here; any other bit fails the call.
    if ((provider->flags & ~FWPM_PROVIDER_FLAG_PERSISTENT) != 0) return code(FWP_E_INVALID_FLAGS);
    if (std::any_of(s.providers.begin(), s.providers.end(),
                    [&](const Provider& p) { return p.key == provider->providerKey; })) {
      return code(FWP_E_ALREADY_EXISTS);
    }
    Provider p;
    p.key = provider->providerKey;
    p.name = read_text(provider->displayData.name);
    p.description = read_text(provider->displayData.description);
    p.flags = provider->flags;
    if (auto rc = read_blob(provider->providerData, p.data); rc != NO_ERROR) return rc;
    p.service_name = read_text(provider->serviceName);
    // The only change to the state, made after the last check that can fail. The blob copy above
    // can still return an error, which is why the record is built in a local first.
    s.providers.push_back(std::move(p));
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmProviderGetByKey0(HANDLE engineHandle, const GUID* key,
                                          FWPM_PROVIDER0** provider) {
  return engine_call("FwpmProviderGetByKey0", Access::kRead, &engineHandle, [&](State& s) -> DWORD {
    if (key == nullptr || provider == nullptr) return code(FWP_E_NULL_POINTER);
    auto it = std::find_if(s.providers.begin(), s.providers.end(),
                           [&](const Provider& p) { return p.key == *key; });
    if (it == s.providers.end()) return code(FWP_E_PROVIDER_NOT_FOUND);
    // Held by a unique_ptr until hand_out takes it, so an allocation that throws halfway frees
    // what was built. The output pointer is written last and stays untouched on each error path.
    auto block = std::make_unique<detail::Block>();
    auto* out = block->make<FWPM_PROVIDER0>();
    out->providerKey = it->key;
    out->displayData.name = copy_text(*block, it->name);
    out->displayData.description = copy_text(*block, it->description);
    out->flags = it->flags;
    out->providerData = copy_blob(*block, it->data);
    out->serviceName = copy_text(*block, it->service_name);
    *provider = static_cast<FWPM_PROVIDER0*>(detail::hand_out(std::move(block), out));
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmProviderDeleteByKey0(HANDLE engineHandle, const GUID* key) {
  return engine_call("FwpmProviderDeleteByKey0", Access::kChange, &engineHandle,
                     [&](State& s) -> DWORD {
    if (key == nullptr) return code(FWP_E_NULL_POINTER);
    auto it = std::find_if(s.providers.begin(), s.providers.end(),
                           [&](const Provider& p) { return p.key == *key; });
    if (it == s.providers.end()) return code(FWP_E_PROVIDER_NOT_FOUND);
    // Counts references from sublayers and filters alike. Refusing the delete keeps the rule that
    // a provider named by a stored record exists, which the add calls check only once.
    const bool in_use =
        std::any_of(s.sublayers.begin(), s.sublayers.end(),
                    [&](const Sublayer& l) { return l.provider && *l.provider == *key; }) ||
        std::any_of(s.filters.begin(), s.filters.end(),
                    [&](const Filter& f) { return f.provider && *f.provider == *key; });
    if (in_use) return code(FWP_E_IN_USE);
    s.providers.erase(it);
    return NO_ERROR;
  });
}

// --- sublayers ---

QUOLM_FWP_API DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer,
                                     PSECURITY_DESCRIPTOR /*sd*/) {
  return engine_call("FwpmSubLayerAdd0", Access::kChange, &engineHandle, [&](State& s) -> DWORD {
    if (subLayer == nullptr) return code(FWP_E_NULL_POINTER);
    if ((subLayer->flags & ~FWPM_SUBLAYER_FLAG_PERSISTENT) != 0) return code(FWP_E_INVALID_FLAGS);
    if (std::any_of(s.sublayers.begin(), s.sublayers.end(),
                    [&](const Sublayer& l) { return l.key == subLayer->subLayerKey; })) {
      return code(FWP_E_ALREADY_EXISTS);
    }
    // A sublayer without a provider is fine, but a named one must exist at this moment.
    if (subLayer->providerKey != nullptr &&
        std::none_of(s.providers.begin(), s.providers.end(),
                     [&](const Provider& p) { return p.key == *subLayer->providerKey; })) {
      return code(FWP_E_PROVIDER_NOT_FOUND);
    }
    Sublayer l;
    l.key = subLayer->subLayerKey;
    l.name = read_text(subLayer->displayData.name);
    l.description = read_text(subLayer->displayData.description);
    l.flags = subLayer->flags;
    if (subLayer->providerKey != nullptr) l.provider = *subLayer->providerKey;
    if (auto rc = read_blob(subLayer->providerData, l.data); rc != NO_ERROR) return rc;
    // Stored and handed back only; classify() judges one sublayer at a time and does not read it.
    l.weight = subLayer->weight;
    s.sublayers.push_back(std::move(l));
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmSubLayerGetByKey0(HANDLE engineHandle, const GUID* key,
                                          FWPM_SUBLAYER0** subLayer) {
  return engine_call("FwpmSubLayerGetByKey0", Access::kRead, &engineHandle, [&](State& s) -> DWORD {
    if (key == nullptr || subLayer == nullptr) return code(FWP_E_NULL_POINTER);
    auto it = std::find_if(s.sublayers.begin(), s.sublayers.end(),
                           [&](const Sublayer& l) { return l.key == *key; });
    if (it == s.sublayers.end()) return code(FWP_E_SUBLAYER_NOT_FOUND);
    auto block = std::make_unique<detail::Block>();
    auto* out = block->make<FWPM_SUBLAYER0>();
    out->subLayerKey = it->key;
    out->displayData.name = copy_text(*block, it->name);
    out->displayData.description = copy_text(*block, it->description);
    out->flags = it->flags;
    // The key is copied into the block because the API passes it by pointer; a sublayer without a
    // provider gets none.
    if (it->provider) {
      out->providerKey = block->make<GUID>();
      *out->providerKey = *it->provider;
    }
    out->providerData = copy_blob(*block, it->data);
    out->weight = it->weight;
    *subLayer = static_cast<FWPM_SUBLAYER0*>(detail::hand_out(std::move(block), out));
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmSubLayerDeleteByKey0(HANDLE engineHandle, const GUID* key) {
  return engine_call("FwpmSubLayerDeleteByKey0", Access::kChange, &engineHandle,
                     [&](State& s) -> DWORD {
    if (key == nullptr) return code(FWP_E_NULL_POINTER);
    auto it = std::find_if(s.sublayers.begin(), s.sublayers.end(),
                           [&](const Sublayer& l) { return l.key == *key; });
    if (it == s.sublayers.end()) return code(FWP_E_SUBLAYER_NOT_FOUND);
    // Filters have to be deleted first. read_filter checks the sublayer only when a filter is
    // added, so this test is what keeps stored filters from losing theirs.
    if (std::any_of(s.filters.begin(), s.filters.end(),
                    [&](const Filter& f) { return f.sublayer == *key; })) {
      return code(FWP_E_IN_USE);
    }
    s.sublayers.erase(it);
    return NO_ERROR;
  });
}

// --- filters ---

QUOLM_FWP_API DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter,
                                   PSECURITY_DESCRIPTOR /*sd*/, UINT64* id) {
  return engine_call("FwpmFilterAdd0", Access::kChange, &engineHandle, [&](State& s) -> DWORD {
    if (filter == nullptr) return code(FWP_E_NULL_POINTER);
    Filter f;
    if (auto rc = read_filter(s, *filter, f); rc != NO_ERROR) return rc;
    // Taken only after read_filter succeeded, so a refused filter uses up no id. Ids rise and
    // filters are appended, which keeps the vector sorted by id; the binary searches in the delete
    // and enumeration calls depend on that order.
    f.id = s.next_filter_id++;
    // The caller may pass null when it does not need the id.
    if (id != nullptr) *id = f.id;
    s.filters.push_back(std::move(f));
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmFilterDeleteById0(HANDLE engineHandle, UINT64 id) {
  return engine_call("FwpmFilterDeleteById0", Access::kChange, &engineHandle,
                     [&](State& s) -> DWORD {
    auto it = std::lower_bound(s.filters.begin(), s.filters.end(), id,
                               [](const Filter& f, UINT64 v) { return f.id < v; });
    // lower_bound gives the first id not below the one wanted: with filters 1, 2 and 4, a search
    // for 3 lands on 4, so the id has to be compared as well.
    if (it == s.filters.end() || it->id != id) return code(FWP_E_FILTER_NOT_FOUND);
    // erase keeps the remaining order. Filling the gap with the last element would be quicker but
    // would break the sort by id.
    s.filters.erase(it);
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmFilterCreateEnumHandle0(HANDLE engineHandle,
                                                const FWPM_FILTER_ENUM_TEMPLATE0* enumTemplate,
                                                HANDLE* enumHandle) {
  return engine_call("FwpmFilterCreateEnumHandle0", Access::kRead, &engineHandle,
                     [&](State& s) -> DWORD {
    if (enumHandle == nullptr) return code(FWP_E_NULL_POINTER);
    // The stand-in lists every filter; it serves no templates.
    if (enumTemplate != nullptr) return ERROR_INVALID_PARAMETER;
    EnumHandle e;
    e.handle = s.next_enum++;
    // Ties the enumeration to its session: other sessions cannot use the handle, and closing this
    // one removes it.
    e.session = *handle_id(kSessionTag, engineHandle);
    e.owner = detail::current_owner();
    // The last id handed out so far. With next_filter_id at 6 the bound is 5, so filters added
    // during the walk are left out and the walk ends even if others keep adding.
    e.bound = s.next_filter_id - 1;
    s.enums.push_back(e);
    ++s.counters.enums_created;
    *enumHandle = make_handle(kEnumTag, e.handle);
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmFilterEnum0(HANDLE engineHandle, HANDLE enumHandle,
                                    UINT32 numEntriesRequested, FWPM_FILTER0*** entries,
                                    UINT32* numEntriesReturned) {
  return engine_call("FwpmFilterEnum0", Access::kRead, &engineHandle, [&](State& s) -> DWORD {
    if (entries == nullptr || numEntriesReturned == nullptr) return code(FWP_E_NULL_POINTER);
    const auto session = *handle_id(kSessionTag, engineHandle);
    // Not dereferenced at once, unlike the session id: nobody has checked this handle yet, and a
    // wrong tag must end in ERROR_INVALID_HANDLE.
    const auto enum_id = handle_id(kEnumTag, enumHandle);
    auto e = std::find_if(s.enums.begin(), s.enums.end(), [&](const EnumHandle& h) {
      return enum_id && h.handle == *enum_id && h.session == session;
    });
    if (e == s.enums.end()) return ERROR_INVALID_HANDLE;
    // Ids only grow, so a cursor on the last id handed out survives deletions.
    auto first = std::upper_bound(s.filters.begin(), s.filters.end(), e->cursor,
                                  [](std::uint64_t v, const Filter& f) { return v < f.id; });
    // Points into the state's vector, so the copying has to be done before the erase further down
    // moves or destroys the elements.
    std::vector<const Filter*> batch;
    // With ids 1, 2, 4 and 5, bound 4 and two entries requested, the first call returns 1 and 2,
    // the second only 4, and the third none.
    for (auto it = first; it != s.filters.end() && it->id <= e->bound &&
                          batch.size() < numEntriesRequested;
         ++it) {
      batch.push_back(&*it);
    }
    auto block = std::make_unique<detail::Block>();
    // An empty batch is not an error: the call still hands out a block and returns NO_ERROR with
    // count 0, which tells the caller that the list has ended.
    auto** array = block->make<FWPM_FILTER0*>(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      array[i] = block->make<FWPM_FILTER0>();
      copy_filter(*block, *batch[i], *array[i]);
    }
    // Moves only when something was returned; back() on an empty vector would be undefined.
    if (!batch.empty()) e->cursor = batch.back()->id;
    std::optional<std::uint64_t> vanished;
    // Test hook: on the nth enumeration that gets this far, the first filter of the batch with the
    // given name is deleted after it was copied. The caller then holds a record whose deletion by
    // id fails with FWP_E_FILTER_NOT_FOUND, as if another process had been faster.
    if (s.vanish && ++s.vanish->calls == s.vanish->nth) {
      for (const Filter* f : batch) {
        if (f->name && *f->name == s.vanish->name) {
          // Keeps the id and not the pointer, because the erase below shifts the elements the
          // batch points to.
          vanished = f->id;
          break;
        }
      }
      // The hook is used up on that call even if no filter in the batch had the name.
      s.vanish.reset();
    }
    if (vanished) {
      std::erase_if(s.filters, [&](const Filter& f) { return f.id == *vanished; });
    }
    *numEntriesReturned = static_cast<UINT32>(batch.size());
    *entries = static_cast<FWPM_FILTER0**>(detail::hand_out(std::move(block), array));
    return NO_ERROR;
  });
}

QUOLM_FWP_API DWORD FwpmFilterDestroyEnumHandle0(HANDLE engineHandle, HANDLE enumHandle) {
  return engine_call("FwpmFilterDestroyEnumHandle0", Access::kRead, &engineHandle,
                     [&](State& s) -> DWORD {
    const auto session = *handle_id(kSessionTag, engineHandle);
    const auto enum_id = handle_id(kEnumTag, enumHandle);
    // Handle and session both have to match, so a second destroy, or one from another session,
    // removes nothing and gives ERROR_INVALID_HANDLE.
    const auto removed = std::erase_if(s.enums, [&](const EnumHandle& h) {
      return enum_id && h.handle == *enum_id && h.session == session;
    });
    if (removed == 0) return ERROR_INVALID_HANDLE;
    // Counted only for an explicit destroy; those dropped by FwpmEngineClose0 go into
    // enums_left_at_close.
    ++s.counters.enums_destroyed;
    return NO_ERROR;
  });
}

// --- application identifiers ---

QUOLM_FWP_API DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId) {
  if (fileName == nullptr || appId == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    {
      // Works without a running engine; faults apply when there is one.
      detail::LockedStore store(false);
      // The inner scope ends the store before the file system is touched. A read-only process
      // skips the counting, as in engine_call.
      if (store.available() && !store.read_only()) {
        auto fault = count_call(store.state(), "FwpmGetAppIdFromFileName0");
        store.commit();
        if (fault) return fault->code;
      }
    }
    const auto path = utf8(*read_text(fileName));
    // Covers text that has no UTF-8 form as well as the empty string.
    if (!path || path->empty()) return ERROR_INVALID_NAME;
    char resolved[PATH_MAX];
    // realpath needs an existing file and resolves links, so different paths to one file give the
    // same identifier. ENOTDIR means that a middle part of the path is not a directory; the other
    // failures are reported as a missing file.
    if (::realpath(path->c_str(), resolved) == nullptr) {
      return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    }
    // Like the platform's identifiers: the full path, lower case, as UTF-16 with its NUL.
    std::string lower(resolved);
    // The cast is needed because tolower is undefined for negative values, which the bytes of
    // non-ASCII characters have where char is signed.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::u16string units = utf16(lower);
    Bytes bytes;
    // Low byte first, so "/a" becomes 2F 00 61 00 and, with the NUL below, six bytes. The blob's
    // size includes that NUL, and matches() compares the whole blob, so leaving it out would break
    // equality.
    for (char16_t u : units) {
      bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    auto block = std::make_unique<detail::Block>();
    auto* blob = block->make<FWP_BYTE_BLOB>();
    *blob = copy_blob(*block, bytes);
    *appId = static_cast<FWP_BYTE_BLOB*>(detail::hand_out(std::move(block), blob));
    return NO_ERROR;
  } catch (const detail::LockTimedOut&) {
    return code(FWP_E_TIMEOUT);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return EPT_S_NOT_REGISTERED;
  }
}

// --- the adapter table ---

namespace {

// Shared by both lookups, which take no engine session. No running engine, no match and any
// exception all end as ERROR_NOT_FOUND, and `luid` is written only on success.
template <class Match>
NETIO_STATUS find_adapter(const char* function, NET_LUID* luid, Match&& match) noexcept {
  if (luid == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    detail::LockedStore store(false);
    if (!store.available()) return ERROR_NOT_FOUND;
    State& s = store.state();
    const auto fault = store.read_only() ? std::nullopt : count_call(s, function);
    const auto it = std::find_if(s.adapters.begin(), s.adapters.end(), match);
    // The number is copied out before the commit, so the iterator into the state is not used after
    // it.
    const std::optional<std::uint64_t> found =
        it == s.adapters.end() ? std::nullopt : std::optional(it->luid);
    store.commit();
    // An armed fault wins even when the adapter was found.
    if (fault) return fault->code;
    if (!found) return ERROR_NOT_FOUND;
    luid->Value = *found;
    return NO_ERROR;
  } catch (...) {
    return ERROR_NOT_FOUND;
  }
}

}  // namespace

QUOLM_FWP_API NETIO_STATUS ConvertInterfaceGuidToLuid(const GUID* InterfaceGuid,
                                                      NET_LUID* InterfaceLuid) {
  // Checked here because the lambda dereferences the pointer; a null call is not counted.
  if (InterfaceGuid == nullptr) return ERROR_INVALID_PARAMETER;
  return find_adapter("ConvertInterfaceGuidToLuid", InterfaceLuid,
                      [&](const Adapter& a) { return a.guid == *InterfaceGuid; });
}

QUOLM_FWP_API NETIO_STATUS ConvertInterfaceAliasToLuid(const WCHAR* InterfaceAlias,
                                                       NET_LUID* InterfaceLuid) {
  if (InterfaceAlias == nullptr) return ERROR_INVALID_PARAMETER;
  // Copied once before the lock is taken. The comparison is exact, including upper and lower case.
  const std::u16string alias = *read_text(InterfaceAlias);
  return find_adapter("ConvertInterfaceAliasToLuid", InterfaceLuid,
                      [&](const Adapter& a) { return a.alias == alias; });
}

// --- text parsing ---

QUOLM_FWP_API HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return CO_E_CLASSSTRING;
  std::string text;
  for (const WCHAR* p = lpsz; *p != 0; ++p) {
    // A braced GUID has 38 characters. The loop gives up when a 40th follows, so long input is not
    // copied whole, and refusing units above 0x7F means the cast to char loses nothing.
    if (*p > 0x7F || text.size() > 38) return CO_E_CLASSSTRING;
    text.push_back(static_cast<char>(*p));
  }
  const auto guid = guid_from_string(text);
  // The output is left alone when the text does not parse.
  if (!guid) return CO_E_CLASSSTRING;
  *pclsid = *guid;
  return 0;
}

QUOLM_FWP_API INT InetPtonW(INT Family, PCWSTR pszAddrString, void* pAddrBuf) {
  // Three results: -1 for a wrong family or a null pointer, 0 for text that is no address, 1 for
  // success.
  if (Family != AF_INET && Family != AF_INET6) return -1;
  if (pszAddrString == nullptr || pAddrBuf == nullptr) return -1;
  std::string text;
  for (PCWSTR p = pszAddrString; *p != 0; ++p) {
    if (*p > 0x7F) return 0;  // no address text has other characters
    text.push_back(static_cast<char>(*p));
  }
  // Writes 4 bytes for AF_INET or 16 for AF_INET6, in network byte order, so the buffer has to fit
  // the family.
  return ::inet_pton(Family, text.c_str(), pAddrBuf) == 1 ? 1 : 0;
}
