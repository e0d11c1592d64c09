// State file, lock and folder selection of the stand-in engine.
#include "platform/fwp/linux/store.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/test_overrides/test_overrides.hpp"

#ifndef QUOLM_FWP_STATE_DIR
#error "QUOLM_FWP_STATE_DIR must be set by the build"
#endif

namespace quolm::fwp::standin {

using nlohmann::json;

namespace {

// Ids of a read-only process's sessions and enumerations: far above any shared id, so that one is
// never taken for the other.
constexpr std::uint64_t kReaderIds = 0x8000'0000ull;

struct ReaderTables {
  std::uint64_t next_session = kReaderIds;
  std::uint64_t next_enum = kReaderIds;
  std::vector<Session> open_sessions;
  std::vector<EnumHandle> enums;
  Counters counters;
};

// Swaps what a read-only process keeps to itself in and out of a shared state.
void swap_tables(State& state, ReaderTables& own) {
  std::swap(state.next_session, own.next_session);
  std::swap(state.next_enum, own.next_enum);
  std::swap(state.open_sessions, own.open_sessions);
  std::swap(state.enums, own.enums);
  std::swap(state.counters, own.counters);
}

// Process-wide settings of the stand-in (never of the kill-switch library).
struct ProcessSettings {
  std::mutex mutex;
  std::string folder_override;
  // The state this process last wrote or read, valid while the lock file holds `version`:
  // every commit writes a fresh random version there, so a match means no other process has
  // changed the file since. A store takes the state while it works and hands it back.
  std::string cached_folder;
  std::uint64_t cached_version = 0;
  std::optional<State> cached_state;
  // The text of each filter of that state, by id. Filters never change once added (the engine
  // only adds and deletes them), so a text stays right for as long as its filter exists.
  std::unordered_map<std::uint64_t, std::string> filter_text;
  // The last file text, kept for its capacity: a fresh multi-megabyte buffer per call costs
  // more in page faults than the copying itself.
  std::string buffer;
  std::chrono::milliseconds lock_wait = kDefaultLockWait;
  bool durable = true;
  // A read-only process's own sessions and enumeration handles, by folder (they are never
  // written to the shared file).
  std::map<std::string, ReaderTables> reader_tables;
  // The last state file reported as unreadable, so that one broken file is reported once.
  std::string reported;
  // This process as an owner; recomputed after a fork.
  Owner self;
};

ProcessSettings& settings() {
  static ProcessSettings instance;
  return instance;
}

std::string hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// What is wrong with a state file, said for its reader.
struct Unreadable {
  std::string what;
};

// Adds where in the file a reading failure happened ("filters[2].key: ...").
template <class Read>
auto at(const std::string& where, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const Unreadable& e) {
    const bool joined = e.what.starts_with(":") || e.what.starts_with("[");
    throw Unreadable{where + (joined ? "" : ".") + e.what};
  } catch (const json::exception& e) {
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.") && end != what.npos) {
      what.remove_prefix(end + 2);  // drop the library's "[json.exception.type_error.302] "
    }
    throw Unreadable{where + ": " + std::string(what)};
  }
}

// An integer that T holds. The library would convert a fraction or a number out of range
// without a word (or with undefined behaviour): such a file does not read.
template <class T>
T integer_of(const json& j) {
  if (!j.is_number()) return j.get<T>();  // the library's type error
  if (j.is_number_unsigned() && std::in_range<T>(j.get<std::uint64_t>())) return static_cast<T>(j.get<std::uint64_t>());
  if (j.is_number_integer() && std::in_range<T>(j.get<std::int64_t>())) return static_cast<T>(j.get<std::int64_t>());
  throw Unreadable{": not an integer in range " + j.dump()};
}

Bytes unhex(const std::string& text) {
  if (text.size() % 2 != 0) throw Unreadable{": odd number of hex digits \"" + text + "\""};
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = detail::hex_digit(text[i]);
    const int low = detail::hex_digit(text[i + 1]);
    if (high < 0 || low < 0) throw Unreadable{": not hex bytes \"" + text + "\""};
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

Bytes bytes_of(const json& j, const char* key) {
  return at(key, [&] { return unhex(j.at(key).get<std::string>()); });
}

std::optional<std::u16string> text_from_json(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (j.is_string()) return utf16(j.get<std::string>());
  std::u16string out;
  for (const auto& u : j.at("units")) {
    const auto unit = integer_of<unsigned>(u);
    if (unit > 0xFFFF) throw Unreadable{": not a UTF-16 unit " + std::to_string(unit)};
    out.push_back(static_cast<char16_t>(unit));
  }
  return out;
}

GUID guid_of(const json& j) {
  const auto text = j.get<std::string>();
  auto g = guid_from_string(text);
  if (!g) throw Unreadable{": not a GUID \"" + text + "\""};
  return *g;
}
std::optional<GUID> opt_guid_of(const json& j) {
  if (j.is_null()) return std::nullopt;
  return guid_of(j);
}

// One member of an object, with its name in any reading failure.
template <class T>
T get(const json& j, const char* key) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return at(key, [&] { return integer_of<T>(j.at(key)); });
  } else {
    return at(key, [&] { return j.at(key).get<T>(); });
  }
}

// An enumerator stored as its number, at most `largest`.
template <class E>
E enumerator(const json& j, const char* key, E largest) {
  const auto n = get<unsigned>(j, key);
  if (n > static_cast<unsigned>(largest))
    throw Unreadable{std::string(key) + ": not a known value " + std::to_string(n)};
  return static_cast<E>(n);
}
GUID guid(const json& j, const char* key) {
  return at(key, [&] { return guid_of(j.at(key)); });
}
std::optional<GUID> opt_guid(const json& j, const char* key) {
  return at(key, [&] { return opt_guid_of(j.at(key)); });
}
std::optional<std::u16string> text(const json& j, const char* key) {
  return at(key, [&] { return text_from_json(j.at(key)); });
}

// Reads each element of the array `key` with `read(element)`, naming the element on failure.
template <class Read>
void each(const json& j, const char* key, Read&& read) {
  const json& array = at(key, [&]() -> const json& {
    const json& a = j.at(key);
    if (!a.is_array()) throw Unreadable{": not an array"};
    return a;
  });
  for (std::size_t i = 0; i < array.size(); ++i) {
    at(std::string(key) + "[" + std::to_string(i) + "]", [&] { read(array[i]); });
  }
}

Value value_of(const json& j) {
  Value v;
  v.type = enumerator(j, "type", FWP_RANGE_TYPE);
  v.number = get<std::uint64_t>(j, "number");
  v.mask = get<std::uint32_t>(j, "mask");
  v.prefix = get<std::uint8_t>(j, "prefix");
  v.bytes = bytes_of(j, "bytes");
  return v;
}
Value value(const json& j, const char* key) {
  return at(key, [&] { return value_of(j.at(key)); });
}

// The state file is written directly rather than through a json DOM: every engine call writes
// it, and a DOM costs thousands of allocations per call.
class Writer {
 public:
  Writer() = default;
  // Writes into `buffer`, cleared first (its capacity is reused).
  explicit Writer(std::string&& buffer) : out_(std::move(buffer)) { out_.clear(); }
  std::string take() { return std::move(out_); }

  Writer& key(std::string_view name) {
    comma();
    quoted(name);
    out_.push_back(':');
    first_ = true;
    return *this;
  }
  Writer& number(std::uint64_t n) {
    comma();
    out_.append(std::to_string(n));
    return *this;
  }
  Writer& boolean(bool b) {
    comma();
    out_.append(b ? "true" : "false");
    return *this;
  }
  Writer& null() {
    comma();
    out_.append("null");
    return *this;
  }
  Writer& string(std::string_view text) {
    comma();
    quoted(text);
    return *this;
  }
  Writer& open(char bracket) {
    comma();
    out_.push_back(bracket);
    first_ = true;
    return *this;
  }
  Writer& close(char bracket) {
    out_.push_back(bracket);
    first_ = false;
    return *this;
  }

  Writer& text(const std::optional<std::u16string>& t) {
    if (!t) return null();
    if (auto s = utf8(*t)) return string(*s);
    open('{').key("units").open('[');  // not valid UTF-16: kept unit by unit
    for (auto u : *t) number(u);
    return close(']').close('}');
  }
  // An element already in JSON form.
  Writer& element(std::string_view json_text) {
    comma();
    out_.append(json_text);
    return *this;
  }
  Writer& filter(const Filter& f) {
    open('{').key("id").number(f.id).key("key").guid(f.key).key("name").text(f.name);
    key("description").text(f.description).key("flags").number(f.flags);
    key("provider").opt_guid(f.provider).key("provider_data").string(hex(f.provider_data));
    key("layer").guid(f.layer).key("sublayer").guid(f.sublayer);
    key("weight").value(f.weight).key("action").number(f.action);
    key("conditions").open('[');
    for (const auto& c : f.conditions) {
      open('{').key("field").guid(c.field).key("match").number(static_cast<std::uint64_t>(c.match));
      key("value").value(c.value).close('}');
    }
    return close(']').close('}');
  }
  Writer& guid(const GUID& g) { return string(guid_to_string(g)); }
  // Two members of the enclosing object.
  Writer& owner(const Owner& o) {
    key("pid");
    comma();
    out_.append(std::to_string(o.pid));
    return key("start").number(o.start);
  }
  Writer& opt_guid(const std::optional<GUID>& g) { return g ? guid(*g) : null(); }
  Writer& value(const Value& v) {
    open('{').key("type").number(static_cast<std::uint64_t>(v.type));
    key("number").number(v.number).key("mask").number(v.mask).key("prefix").number(v.prefix);
    return key("bytes").string(hex(v.bytes)).close('}');
  }

 private:
  void comma() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }

  void quoted(std::string_view text) {
    out_.push_back('"');
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out_.push_back('\\');
        out_.push_back(c);
      } else if (u < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
        out_.append(escaped);
      } else {
        out_.push_back(c);
      }
    }
    out_.push_back('"');
  }

  std::string out_;
  bool first_ = true;
};

std::string serialize(const State& s, std::unordered_map<std::uint64_t, std::string>& filter_text,
                      std::string&& buffer) {
  Writer w(std::move(buffer));
  w.open('{');
  w.key("next_filter_id").number(s.next_filter_id);
  w.key("next_session").number(s.next_session);
  w.key("next_enum").number(s.next_enum);
  w.key("open_sessions").open('[');
  for (const auto& session : s.open_sessions) {
    w.open('{').key("id").number(session.id).owner(session.owner).close('}');
  }
  w.close(']');
  w.key("enums").open('[');
  for (const auto& e : s.enums) {
    w.open('{').key("handle").number(e.handle).key("session").number(e.session).owner(e.owner);
    w.key("cursor").number(e.cursor).key("bound").number(e.bound).close('}');
  }
  w.close(']');
  w.key("providers").open('[');
  for (const auto& p : s.providers) {
    w.open('{').key("key").guid(p.key).key("name").text(p.name);
    w.key("description").text(p.description).key("flags").number(p.flags);
    w.key("data").string(hex(p.data)).key("service_name").text(p.service_name).close('}');
  }
  w.close(']');
  w.key("sublayers").open('[');
  for (const auto& l : s.sublayers) {
    w.open('{').key("key").guid(l.key).key("name").text(l.name);
    w.key("description").text(l.description).key("flags").number(l.flags);
    w.key("provider").opt_guid(l.provider).key("data").string(hex(l.data));
    w.key("weight").number(l.weight).close('}');
  }
  w.close(']');
  w.key("filters").open('[');
  for (const auto& f : s.filters) {
    auto it = filter_text.find(f.id);
    if (it == filter_text.end()) {
      Writer one;
      one.filter(f);
      it = filter_text.emplace(f.id, one.take()).first;
    }
    w.element(it->second);
  }
  w.close(']');
  if (filter_text.size() > s.filters.size() + 1024) {  // forget deleted filters now and then
    std::unordered_map<std::uint64_t, std::string> kept;
    for (const auto& f : s.filters) kept.emplace(f.id, std::move(filter_text.at(f.id)));
    filter_text = std::move(kept);
  }
  w.key("adapters").open('[');
  for (const auto& a : s.adapters) {
    w.open('{').key("guid").guid(a.guid).key("alias").text(a.alias).key("luid").number(a.luid);
    w.close('}');
  }
  w.close(']');
  w.key("faults").open('[');
  for (const auto& f : s.faults) {
    w.open('{').key("function").string(f.function).key("nth").number(f.nth);
    w.key("calls").number(f.calls).key("code").number(f.code);
    w.key("null_handle").boolean(f.null_handle).close('}');
  }
  w.close(']');
  w.key("vanish");
  if (s.vanish) {
    w.open('{').key("nth").number(s.vanish->nth).key("calls").number(s.vanish->calls);
    w.key("name").text(s.vanish->name).close('}');
  } else {
    w.null();
  }
  w.key("calls").open('{');
  for (const auto& [function, count] : s.calls) w.key(function).number(count);
  w.close('}');
  w.key("counters").open('{');
  w.key("sessions_opened").number(s.counters.sessions_opened);
  w.key("sessions_closed").number(s.counters.sessions_closed);
  w.key("enums_created").number(s.counters.enums_created);
  w.key("enums_destroyed").number(s.counters.enums_destroyed);
  w.key("enums_left_at_close").number(s.counters.enums_left_at_close);
  w.close('}');
  w.close('}');
  return w.take();
}

// Session and enumeration owners were not recorded by earlier versions: such an entry has owner 0,
// which no process is, and goes at the next write.
Owner owner_of(const json& j) {
  if (!j.contains("pid")) return {};
  return {get<std::int64_t>(j, "pid"), get<std::uint64_t>(j, "start")};
}

State from_json(const json& j) {
  if (!j.is_object()) throw Unreadable{"not a JSON object"};
  State s;
  s.next_filter_id = get<std::uint64_t>(j, "next_filter_id");
  s.next_session = get<std::uint64_t>(j, "next_session");
  s.next_enum = get<std::uint64_t>(j, "next_enum");
  each(j, "open_sessions", [&](const json& e) {
    if (e.is_number()) {
      s.open_sessions.push_back({integer_of<std::uint64_t>(e), {}});
    } else {
      s.open_sessions.push_back({get<std::uint64_t>(e, "id"), owner_of(e)});
    }
  });
  each(j, "enums", [&](const json& e) {
    s.enums.push_back({get<std::uint64_t>(e, "handle"), get<std::uint64_t>(e, "session"),
                       owner_of(e), get<std::uint64_t>(e, "cursor"),
                       get<std::uint64_t>(e, "bound")});
  });
  each(j, "providers", [&](const json& p) {
    s.providers.push_back({guid(p, "key"), text(p, "name"), text(p, "description"),
                           get<std::uint32_t>(p, "flags"), bytes_of(p, "data"),
                           text(p, "service_name")});
  });
  each(j, "sublayers", [&](const json& l) {
    s.sublayers.push_back({guid(l, "key"), text(l, "name"), text(l, "description"),
                           get<std::uint16_t>(l, "flags"), opt_guid(l, "provider"),
                           bytes_of(l, "data"), get<std::uint16_t>(l, "weight")});
  });
  if (const auto it = j.find("filters"); it != j.end() && it->is_array()) {
    s.filters.reserve(it->size());
  }
  each(j, "filters", [&](const json& f) {
    Filter filter;
    filter.id = get<std::uint64_t>(f, "id");
    filter.key = guid(f, "key");
    filter.name = text(f, "name");
    filter.description = text(f, "description");
    filter.flags = get<std::uint32_t>(f, "flags");
    filter.provider = opt_guid(f, "provider");
    filter.provider_data = bytes_of(f, "provider_data");
    filter.layer = guid(f, "layer");
    filter.sublayer = guid(f, "sublayer");
    filter.weight = value(f, "weight");
    filter.action = get<std::uint32_t>(f, "action");
    each(f, "conditions", [&](const json& c) {
      filter.conditions.push_back({guid(c, "field"), enumerator(c, "match", FWP_MATCH_RANGE), value(c, "value")});
    });
    s.filters.push_back(std::move(filter));
  });
  each(j, "adapters", [&](const json& a) {
    s.adapters.push_back({guid(a, "guid"), text(a, "alias").value_or(u""),
                          get<std::uint64_t>(a, "luid")});
  });
  each(j, "faults", [&](const json& f) {
    s.faults.push_back({get<std::string>(f, "function"), get<std::uint32_t>(f, "nth"),
                        get<std::uint32_t>(f, "calls"), get<DWORD>(f, "code"),
                        get<bool>(f, "null_handle")});
  });
  at("vanish", [&] {
    const json& v = j.at("vanish");
    if (v.is_null()) return;
    s.vanish = Vanish{get<std::uint32_t>(v, "nth"), get<std::uint32_t>(v, "calls"),
                      text(v, "name").value_or(u"")};
  });
  at("calls", [&] {
    if (!j.at("calls").is_object()) throw Unreadable{": not an object"};
    for (const auto& call : j.at("calls").items()) {
      s.calls[call.key()] = at(call.key(), [&] { return integer_of<std::uint64_t>(call.value()); });
    }
  });
  at("counters", [&] {
    const json& c = j.at("counters");
    s.counters.sessions_opened = get<std::uint64_t>(c, "sessions_opened");
    s.counters.sessions_closed = get<std::uint64_t>(c, "sessions_closed");
    s.counters.enums_created = get<std::uint64_t>(c, "enums_created");
    s.counters.enums_destroyed = get<std::uint64_t>(c, "enums_destroyed");
    s.counters.enums_left_at_close = get<std::uint64_t>(c, "enums_left_at_close");
  });
  return s;
}

std::string default_folder() {
  return platform::test_override_or(platform::TestOverride::kFwpDir, QUOLM_FWP_STATE_DIR);
}

// 0 when the lock file holds no version yet (or there is no lock file).
std::uint64_t read_version(int fd) {
  std::uint64_t version = 0;
  if (fd < 0 || ::pread(fd, &version, sizeof version, 0) != static_cast<ssize_t>(sizeof version)) {
    return 0;
  }
  return version;
}

// Drawn from the system for every commit: a generator state copied into forked children would
// repeat itself there.
std::uint64_t fresh_version() {
  std::random_device device;
  std::uint64_t v = 0;
  while (v == 0) v = (static_cast<std::uint64_t>(device()) << 32) | device();
  return v;
}

// The start time of process `pid` in clock ticks after boot; nullopt when there is no such
// process, and `unknown` when /proc does not tell.
constexpr std::uint64_t kUnknownStart = ~0ull;
std::optional<std::uint64_t> start_time(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    return kUnknownStart;
  }
  char text[1024];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return errno == ESRCH ? std::nullopt : std::optional(kUnknownStart);
  text[n] = '\0';
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so fields are counted
  // from the last ')'. The start time is field 22, the 20th after the name.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return kUnknownStart;
  for (int field = 0; field < 20 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  if (p == nullptr) return kUnknownStart;
  return std::strtoull(p + 1, nullptr, 10);
}

// This process as an owner of sessions and enumerations. Caller holds the settings' mutex.
Owner self_locked(ProcessSettings& s) {
  const std::int64_t pid = ::getpid();
  if (s.self.pid != pid) s.self = {pid, start_time(pid).value_or(kUnknownStart)};
  return s.self;
}

// Drops the sessions and enumeration handles of processes that have ended (a process that
// crashed or was killed never closes them). An owner /proc cannot tell about is kept.
void drop_dead_owners(State& state, const Owner& self) {
  if (self.start == kUnknownStart) return;  // no /proc to ask
  std::map<std::int64_t, std::optional<std::uint64_t>> starts;
  const auto alive = [&](const Owner& owner) {
    if (owner == self) return true;
    auto it = starts.find(owner.pid);
    if (it == starts.end()) it = starts.emplace(owner.pid, start_time(owner.pid)).first;
    return it->second && (*it->second == kUnknownStart || owner.start == kUnknownStart ||
                          *it->second == owner.start);
  };
  std::erase_if(state.open_sessions, [&](const Session& s) { return !alive(s.owner); });
  std::erase_if(state.enums, [&](const EnumHandle& e) { return !alive(e.owner); });
}

// Creates (replacing) `path` with `text`, mode 0644 whatever the umask; with `durable`, flushed to
// disk, so that the rename that follows never puts an unwritten file in the state's place.
bool write_file(const std::string& path, const std::string& text, bool durable) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  detail::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd || ::fchmod(fd.get(), 0644) != 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  if (durable && ::fsync(fd.get()) != 0) return false;
  return ::close(fd.release()) == 0;
}

// The whole file, or what is wrong with reading it.
std::string read_file(const std::string& path) {
  detail::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw Unreadable{std::string("cannot be opened: ") + std::strerror(errno)};
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Unreadable{std::string("cannot be read: ") + std::strerror(errno)};
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// Says once on stderr that the file at `path` does not read: again only when the file or what is
// wrong with it changes.
void report_unreadable(const std::string& path, const std::string& what) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  const std::string key = path + '\n' + std::to_string(st.st_ino) + '\n' +
                          std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec) + '\n' + what;
  {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    if (s.reported == key) return;
    s.reported = key;
  }
  std::fprintf(stderr,
               "filtering engine stand-in: the state file %s does not read (%s); the engine is "
               "not running until it is repaired or removed\n",
               path.c_str(), what.c_str());
}

// Takes `operation` (LOCK_SH or LOCK_EX) on `fd`, waiting at most `wait`. Polls, because a
// blocking flock cannot be given a deadline without a signal, and a library must not own one.
enum class Locked { kYes, kTimedOut, kFailed };
Locked lock_within(int fd, int operation, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return Locked::kYes;
    if (errno != EWOULDBLOCK && errno != EINTR) return Locked::kFailed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Locked::kTimedOut;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

}  // namespace

void set_state_folder(const std::string& folder) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.folder_override = folder;
  s.cached_state.reset();
  s.filter_text.clear();
  s.reader_tables.clear();
  s.reported.clear();
}

std::string state_folder() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  return s.folder_override.empty() ? default_folder() : s.folder_override;
}

void set_lock_wait(std::chrono::milliseconds wait) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.lock_wait = wait;
}

void set_durable_writes(bool durable) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.durable = durable;
}

namespace detail {

LockedStore::LockedStore(bool required) : folder_(state_folder()) {
  const std::string lock_path = folder_ + "/engine.lock";
  std::chrono::milliseconds wait;
  {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    wait = s.lock_wait;
  }
  // A writer makes the lock file; 0644 whatever the umask, so that readers can lock it too.
  lock_ = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (lock_) {
    ::fchmod(lock_.get(), 0644);
  } else if (errno == EEXIST) {
    lock_ = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
  }
  read_only_ = !lock_ || ::faccessat(AT_FDCWD, folder_.c_str(), W_OK, AT_EACCESS) != 0;
  if (read_only_) {
    struct stat folder {};
    if (::stat(folder_.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
      if (required) throw EngineDown{};
      return;
    }
    // A lock file this process may not write, or none yet: read what there is.
    lock_ = UniqueFd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (const auto locked = lock_ ? lock_within(lock_.get(), read_only_ ? LOCK_SH : LOCK_EX, wait)
                                : Locked::kYes;
      locked != Locked::kYes) {
    if (locked == Locked::kTimedOut) throw LockTimedOut{};
    if (required) throw EngineDown{};
    lock_.reset();
    return;
  }
  version_ = read_version(lock_.get());
  bool cached = false;
  {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    if (version_ != 0 && s.cached_state && s.cached_folder == folder_ &&
        s.cached_version == version_) {
      state_ = std::move(*s.cached_state);
      s.cached_state.reset();
      cached = true;
    } else {
      // Changed elsewhere, or never seen: start over from the file.
      s.cached_state.reset();
      s.filter_text.clear();
      s.cached_folder = folder_;
    }
  }
  if (!cached) {
    const std::string path = folder_ + "/engine.json";
    try {
      load(path);
    } catch (const Unreadable& e) {
      // Nothing is written while the file does not read: whatever it holds stays for repair.
      report_unreadable(path, e.what);
      lock_.reset();
      if (required) throw EngineDown{};
      return;
    }
  }
  available_ = true;
  if (read_only_) lend_reader_tables();
}

void LockedStore::load(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // a fresh engine
  const std::string text = read_file(path);
  if (text.empty()) throw Unreadable{"the file is empty"};
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::exception& e) {  // a number beyond a double is out_of_range, not parse_error
    std::string_view what = e.what();
    if (auto end = what.find("] "); end != what.npos) what.remove_prefix(end + 2);
    throw Unreadable{"not JSON: " + std::string(what)};
  }
  state_ = from_json(parsed);
}

void LockedStore::lend_reader_tables() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  swap_tables(state_, s.reader_tables[folder_]);
  lent_ = true;
}

void LockedStore::return_reader_tables() {
  if (!lent_) return;
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  swap_tables(state_, s.reader_tables[folder_]);
  lent_ = false;
}

LockedStore::~LockedStore() {
  // A call that ended in an exception still gives a reader its sessions back; the state itself is
  // dropped, so the next store reads the file again. Closing the lock file releases the lock.
  return_reader_tables();
}

void LockedStore::commit() {
  if (!available_) return;
  if (read_only_) {
    keep();
    return;
  }
  const std::string path = folder_ + "/engine.json";
  const std::string temp = path + ".tmp";
  auto& settings_now = settings();
  std::string text;
  bool durable = true;
  {
    std::lock_guard lock(settings_now.mutex);
    durable = settings_now.durable;
    drop_dead_owners(state_, self_locked(settings_now));
    if (filters_changed_) settings_now.filter_text.clear();
    text = serialize(state_, settings_now.filter_text, std::move(settings_now.buffer));
  }
  // No reader may trust its copy while the file changes.
  const std::uint64_t unknown = 0;
  if (::pwrite(lock_.get(), &unknown, sizeof unknown, 0) != static_cast<ssize_t>(sizeof unknown)) {
    throw EngineDown{};
  }
  const bool written = write_file(temp, text, durable);
  {
    std::lock_guard lock(settings_now.mutex);
    settings_now.buffer = std::move(text);
  }
  if (!written) throw EngineDown{};
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw EngineDown{};
  version_ = fresh_version();
  if (::pwrite(lock_.get(), &version_, sizeof version_, 0) != static_cast<ssize_t>(sizeof version_)) {
    version_ = 0;
    return;
  }
  keep();
}

void LockedStore::keep() {
  if (!available_) return;
  return_reader_tables();
  if (version_ == 0) return;
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.cached_folder = folder_;
  s.cached_version = version_;
  s.cached_state = std::move(state_);
}

Owner current_owner() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  return self_locked(s);
}

}  // namespace detail

State read_state() {
  detail::LockedStore store;
  State copy = store.state();
  store.keep();
  return copy;
}

void update_state(const std::function<void(State&)>& change) {
  detail::LockedStore store;
  change(store.state());
  store.filters_changed();
  store.commit();
}

void reset_state() {
  detail::LockedStore store;
  store.state() = State{};
  store.filters_changed();
  store.commit();
}

void arm_fault(const std::string& function, std::uint32_t nth, DWORD code) {
  update_state([&](State& s) { s.faults.push_back({function, nth, 0, code, false}); });
}

void arm_null_handle() {
  update_state([](State& s) { s.faults.push_back({"FwpmEngineOpen0", 1, 0, 0, true}); });
}

void arm_vanish(std::uint32_t nth_enum, const std::u16string& name) {
  update_state([&](State& s) { s.vanish = Vanish{nth_enum, 0, name}; });
}

}  // namespace quolm::fwp::standin
