// Control side of the stand-in filtering engine: its state model, where that state lives, and the
// hooks tests use to look inside, inject faults and ask what the filters decide.
//
// The engine keeps everything in <folder>/engine.json and takes <folder>/engine.lock (flock) for
// every call, so each platform call is atomic across threads and processes. A missing folder, or a
// state file that does not read (reported once on stderr and left as it is), is an engine that is
// not running: FwpmEngineOpen0 fails. A call waits a bounded time for the lock, then fails with
// FWP_E_TIMEOUT. The installation makes the folder (0755); the engine creates its files 0644, so a
// process that cannot write the folder still reads the state under a shared lock: its own sessions
// and enumerations live in the process, and calls that would change the engine are refused with
// ERROR_ACCESS_DENIED.
#pragma once

#include <quolm/fwp/fwp_shim.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The engine library hides everything but the shim's calls and this control API.
#pragma GCC visibility push(default)

namespace quolm::fwp::standin {

using Bytes = std::vector<std::uint8_t>;

// One typed value as the engine stores it (weights and condition values).
struct Value {
  FWP_DATA_TYPE type = FWP_EMPTY;
  std::uint64_t number = 0;  // FWP_UINT8/16/32/64; the address of FWP_V4_ADDR_MASK
  std::uint32_t mask = 0;    // FWP_V4_ADDR_MASK
  std::uint8_t prefix = 0;   // FWP_V6_ADDR_MASK
  Bytes bytes;               // FWP_BYTE_ARRAY16_TYPE, FWP_BYTE_BLOB_TYPE, FWP_V6_ADDR_MASK address
  bool operator==(const Value&) const = default;
};

struct Condition {
  GUID field{};
  FWP_MATCH_TYPE match = FWP_MATCH_EQUAL;
  Value value;
};

// Texts are UTF-16 code units; a name may be absent, and need not be valid UTF-16.
struct Filter {
  std::uint64_t id = 0;
  GUID key{};
  std::optional<std::u16string> name;
  std::optional<std::u16string> description;
  std::uint32_t flags = 0;
  std::optional<GUID> provider;
  Bytes provider_data;
  GUID layer{};
  GUID sublayer{};
  Value weight;
  std::uint32_t action = 0;
  std::vector<Condition> conditions;
};

struct Provider {
  GUID key{};
  std::optional<std::u16string> name;
  std::optional<std::u16string> description;
  std::uint32_t flags = 0;
  Bytes data;
  std::optional<std::u16string> service_name;
};

struct Sublayer {
  GUID key{};
  std::optional<std::u16string> name;
  std::optional<std::u16string> description;
  std::uint16_t flags = 0;
  std::optional<GUID> provider;
  Bytes data;
  std::uint16_t weight = 0;
};

// One network adapter for ConvertInterfaceGuidToLuid / ConvertInterfaceAliasToLuid.
struct Adapter {
  GUID guid{};
  std::u16string alias;
  std::uint64_t luid = 0;
};

// The nth call of `function` (counted from when the fault was armed) returns `code` and does
// nothing else; with `null_handle`, FwpmEngineOpen0 instead succeeds with a null handle.
struct Fault {
  std::string function;
  std::uint32_t nth = 1;
  std::uint32_t calls = 0;
  DWORD code = 0;
  bool null_handle = false;
};

// After the nth FwpmFilterEnum0 has taken its batch, "another session" deletes the first filter
// of that batch that bears `name`.
struct Vanish {
  std::uint32_t nth = 1;
  std::uint32_t calls = 0;
  std::u16string name;
};

// The process that opened a session or an enumeration: its pid and its start time (clock ticks
// after boot, from /proc), so that a later process with the same pid is not taken for it.
struct Owner {
  std::int64_t pid = 0;
  std::uint64_t start = 0;
  bool operator==(const Owner&) const = default;
};

struct Session {
  std::uint64_t id = 0;
  Owner owner;
};

struct EnumHandle {
  std::uint64_t handle = 0;
  std::uint64_t session = 0;
  Owner owner;
  std::uint64_t cursor = 0;  // last filter id handed out
  std::uint64_t bound = 0;   // highest filter id that existed when the handle was created
};

struct Counters {
  std::uint64_t sessions_opened = 0;
  std::uint64_t sessions_closed = 0;
  std::uint64_t enums_created = 0;
  std::uint64_t enums_destroyed = 0;
  std::uint64_t enums_left_at_close = 0;  // enumeration handles a session still held at its close
};

struct State {
  std::uint64_t next_filter_id = 70000;
  std::uint64_t next_session = 1;
  std::uint64_t next_enum = 1;
  std::vector<Session> open_sessions;  // of processes that still run, as of the last write
  std::vector<EnumHandle> enums;
  std::vector<Provider> providers;
  std::vector<Sublayer> sublayers;
  std::vector<Filter> filters;  // ascending id
  std::vector<Adapter> adapters;
  std::vector<Fault> faults;
  std::optional<Vanish> vanish;
  std::map<std::string, std::uint64_t> calls;  // every platform call, by function name
  Counters counters;
};

// --- where the state lives ---

// The folder used by this process from now on. Empty: back to the default, which is the
// build-time folder, or in test builds the environment variable QUOLM_TEST_FWP_DIR when set.
void set_state_folder(const std::string& folder);
std::string state_folder();

// How long a call of this process waits for the engine's lock before it fails with FWP_E_TIMEOUT
// (default: kDefaultLockWait).
inline constexpr std::chrono::milliseconds kDefaultLockWait{5000};
void set_lock_wait(std::chrono::milliseconds wait);

// Whether this process flushes each new state file to disk before it replaces the old one (the
// default). A throw-away engine, as in tests, need not survive a power cut, and a flush per call
// costs more than the call.
void set_durable_writes(bool durable);

// --- reading and changing the state (each under the engine's lock) ---

State read_state();
void update_state(const std::function<void(State&)>& change);
void reset_state();  // an empty engine in the current folder

// --- faults ---

void arm_fault(const std::string& function, std::uint32_t nth, DWORD code);
void arm_null_handle();
void arm_vanish(std::uint32_t nth_enum, const std::u16string& name);

// --- memory the engine handed to this process ---

std::size_t outstanding_allocations();
std::size_t bad_frees();  // FwpmFreeMemory0 on a pointer the engine never handed out

// --- what the filters of one sublayer decide for a connection ---

struct Connection {
  GUID layer{};
  std::uint32_t remote_v4 = 0;        // host byte order, on the IPv4 layers
  std::uint8_t remote_v6[16] = {};    // network order, on the IPv6 layers
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::uint8_t protocol = 6;
  Bytes app_id;                       // FwpmGetAppIdFromFileName0's bytes, or empty
  std::uint64_t local_interface = 0;  // NET_LUID value
};

enum class Decision { kPermit, kBlock, kNoMatch };

struct Verdict {
  Decision decision = Decision::kNoMatch;
  std::uint64_t filter_id = 0;  // the filter that decided
};

// Evaluates the filters of `sublayer` on the connection's layer, heaviest first (a block before a
// permit of equal weight); the first filter whose conditions all match decides.
Verdict classify(const State& state, const GUID& sublayer, const Connection& connection);

// --- small helpers shared with tests ---

std::string guid_to_string(const GUID& guid);  // registry form, upper case, with braces
std::optional<GUID> guid_from_string(const std::string& text);
std::u16string utf16(const std::string& utf8);  // no validation: for test texts
std::optional<std::string> utf8(const std::u16string& units);  // nullopt: not valid UTF-16

}  // namespace quolm::fwp::standin

#pragma GCC visibility pop
