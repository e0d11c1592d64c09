// State file, lock and folder selection of the stand-in engine.
#include "store.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "platform/test_overrides/test_overrides.hpp"

#ifndef QUOLM_FWP_STATE_DIR
#error "QUOLM_FWP_STATE_DIR must be set by the build"
#endif

namespace quolm::fwp::standin {

using nlohmann::json;

namespace {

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

Bytes unhex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::optional<std::u16string> text_from_json(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (j.is_string()) return utf16(j.get<std::string>());
  std::u16string out;
  for (const auto& u : j.at("units")) out.push_back(static_cast<char16_t>(u.get<unsigned>()));
  return out;
}

GUID guid_of(const json& j) {
  auto g = guid_from_string(j.get<std::string>());
  if (!g) throw detail::EngineDown{};
  return *g;
}
std::optional<GUID> opt_guid_of(const json& j) {
  if (j.is_null()) return std::nullopt;
  return guid_of(j);
}

Value value_of(const json& j) {
  Value v;
  v.type = static_cast<FWP_DATA_TYPE>(j.at("type").get<int>());
  v.number = j.at("number").get<std::uint64_t>();
  v.mask = j.at("mask").get<std::uint32_t>();
  v.prefix = j.at("prefix").get<std::uint8_t>();
  v.bytes = unhex(j.at("bytes").get<std::string>());
  return v;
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
  for (auto id : s.open_sessions) w.number(id);
  w.close(']');
  w.key("enums").open('[');
  for (const auto& e : s.enums) {
    w.open('{').key("handle").number(e.handle).key("session").number(e.session);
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

State from_json(const json& j) {
  State s;
  s.next_filter_id = j.at("next_filter_id").get<std::uint64_t>();
  s.next_session = j.at("next_session").get<std::uint64_t>();
  s.next_enum = j.at("next_enum").get<std::uint64_t>();
  s.open_sessions = j.at("open_sessions").get<std::vector<std::uint64_t>>();
  for (const auto& e : j.at("enums")) {
    s.enums.push_back({e.at("handle").get<std::uint64_t>(), e.at("session").get<std::uint64_t>(),
                       e.at("cursor").get<std::uint64_t>(), e.at("bound").get<std::uint64_t>()});
  }
  for (const auto& p : j.at("providers")) {
    s.providers.push_back({guid_of(p.at("key")), text_from_json(p.at("name")),
                           text_from_json(p.at("description")),
                           p.at("flags").get<std::uint32_t>(),
                           unhex(p.at("data").get<std::string>()),
                           text_from_json(p.at("service_name"))});
  }
  for (const auto& l : j.at("sublayers")) {
    s.sublayers.push_back({guid_of(l.at("key")), text_from_json(l.at("name")),
                           text_from_json(l.at("description")),
                           l.at("flags").get<std::uint16_t>(), opt_guid_of(l.at("provider")),
                           unhex(l.at("data").get<std::string>()),
                           l.at("weight").get<std::uint16_t>()});
  }
  s.filters.reserve(j.at("filters").size());
  for (const auto& f : j.at("filters")) {
    Filter filter;
    filter.id = f.at("id").get<std::uint64_t>();
    filter.key = guid_of(f.at("key"));
    filter.name = text_from_json(f.at("name"));
    filter.description = text_from_json(f.at("description"));
    filter.flags = f.at("flags").get<std::uint32_t>();
    filter.provider = opt_guid_of(f.at("provider"));
    filter.provider_data = unhex(f.at("provider_data").get<std::string>());
    filter.layer = guid_of(f.at("layer"));
    filter.sublayer = guid_of(f.at("sublayer"));
    filter.weight = value_of(f.at("weight"));
    filter.action = f.at("action").get<std::uint32_t>();
    for (const auto& c : f.at("conditions")) {
      filter.conditions.push_back({guid_of(c.at("field")),
                                   static_cast<FWP_MATCH_TYPE>(c.at("match").get<int>()),
                                   value_of(c.at("value"))});
    }
    s.filters.push_back(std::move(filter));
  }
  for (const auto& a : j.at("adapters")) {
    s.adapters.push_back({guid_of(a.at("guid")), text_from_json(a.at("alias")).value_or(u""),
                          a.at("luid").get<std::uint64_t>()});
  }
  for (const auto& f : j.at("faults")) {
    s.faults.push_back({f.at("function").get<std::string>(), f.at("nth").get<std::uint32_t>(),
                        f.at("calls").get<std::uint32_t>(), f.at("code").get<DWORD>(),
                        f.at("null_handle").get<bool>()});
  }
  if (!j.at("vanish").is_null()) {
    const auto& v = j.at("vanish");
    s.vanish = Vanish{v.at("nth").get<std::uint32_t>(), v.at("calls").get<std::uint32_t>(),
                      text_from_json(v.at("name")).value_or(u"")};
  }
  s.calls = j.at("calls").get<std::map<std::string, std::uint64_t>>();
  const auto& c = j.at("counters");
  s.counters.sessions_opened = c.at("sessions_opened").get<std::uint64_t>();
  s.counters.sessions_closed = c.at("sessions_closed").get<std::uint64_t>();
  s.counters.enums_created = c.at("enums_created").get<std::uint64_t>();
  s.counters.enums_destroyed = c.at("enums_destroyed").get<std::uint64_t>();
  s.counters.enums_left_at_close = c.at("enums_left_at_close").get<std::uint64_t>();
  return s;
}

std::string default_folder() {
  return platform::test_override_or(platform::TestOverride::kFwpDir, QUOLM_FWP_STATE_DIR);
}

// 0 when the lock file holds no version yet.
std::uint64_t read_version(int fd) {
  std::uint64_t version = 0;
  if (::pread(fd, &version, sizeof version, 0) != static_cast<ssize_t>(sizeof version)) return 0;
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


bool write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == text.size();
}

}  // namespace

void set_state_folder(const std::string& folder) {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.folder_override = folder;
  s.cached_state.reset();
  s.filter_text.clear();
}

std::string state_folder() {
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  return s.folder_override.empty() ? default_folder() : s.folder_override;
}

namespace detail {

LockedStore::LockedStore(bool required) : folder_(state_folder()) {
  const std::string lock_path = folder_ + "/engine.lock";
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    if (required) throw EngineDown{};
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      throw EngineDown{};
    }
  }
  version_ = read_version(fd_);
  {
    auto& s = settings();
    std::lock_guard lock(s.mutex);
    if (version_ != 0 && s.cached_state && s.cached_folder == folder_ &&
        s.cached_version == version_) {
      state_ = std::move(*s.cached_state);
      s.cached_state.reset();
      return;
    }
    // Changed elsewhere, or never seen: start over from the file.
    s.cached_state.reset();
    s.filter_text.clear();
    s.cached_folder = folder_;
  }
  const std::string path = folder_ + "/engine.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;  // a fresh engine
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    state_ = from_json(json::parse(text.str()));
  } catch (const json::exception&) {
    ::close(fd_);
    fd_ = -1;
    throw EngineDown{};
  }
}

LockedStore::~LockedStore() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

void LockedStore::commit() {
  if (fd_ < 0) return;
  const std::string path = folder_ + "/engine.json";
  const std::string temp = path + ".tmp";
  auto& settings_now = settings();
  std::string text;
  {
    std::lock_guard lock(settings_now.mutex);
    if (filters_changed_) settings_now.filter_text.clear();
    text = serialize(state_, settings_now.filter_text, std::move(settings_now.buffer));
  }
  // No reader may trust its copy while the file changes.
  const std::uint64_t unknown = 0;
  if (::pwrite(fd_, &unknown, sizeof unknown, 0) != static_cast<ssize_t>(sizeof unknown)) {
    throw EngineDown{};
  }
  const bool written = write_file(temp, text);
  {
    std::lock_guard lock(settings_now.mutex);
    settings_now.buffer = std::move(text);
  }
  if (!written) throw EngineDown{};
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw EngineDown{};
  version_ = fresh_version();
  if (::pwrite(fd_, &version_, sizeof version_, 0) != static_cast<ssize_t>(sizeof version_)) {
    version_ = 0;
    return;
  }
  keep();
}

void LockedStore::keep() {
  if (fd_ < 0 || version_ == 0) return;
  auto& s = settings();
  std::lock_guard lock(s.mutex);
  s.cached_folder = folder_;
  s.cached_version = version_;
  s.cached_state = std::move(state_);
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
