/*
 * Serves key-value JSON files to pages through commands that name a store by resource id. `load`
 * and `get_store` turn a path into a `Store` held by the collection and register it in the calling
 * web view's resource table; the other commands look that id up again and act on the store behind
 * it. A change goes to the values in memory first and then, when automatic saving is on, to disk
 * under the same store lock. Opening a store merges the file over the defaults, while saving
 * writes the whole object to a temporary file and renames it.
 */
#include "framework/plugins/store_plugin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "framework/args.hpp"
#include "framework/json/node.hpp"
#include "framework/plugins/reply.hpp"
#include "platform/os_error/os_error.hpp"

namespace quolm::plugins {

namespace {

// Callers copy errno before any cleanup call and pass the copy in, so the text names the step that
// failed and not a later close or unlink.
tl::unexpected<Error> write_error(const std::filesystem::path& file, int error) {
  return fail(StoreCode::kWrite,
              fmt::format("failed to save store {}: {}", file.string(), platform::errno_text(error)));
}

// An absent file reads as an empty object, so a first start is no error. Text that parses to
// something other than an object, such as `[1]`, fails, because the store indexes its values by
// key.
Result<nlohmann::json> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return nlohmann::json::object();
    const int error = errno;
    return fail(StoreCode::kRead,
                fmt::format("failed to read store {}: {}", file.string(), platform::errno_text(error)));
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  auto node = json::parse(text);
  if (!node) return fail(StoreCode::kRead, fmt::format("failed to deserialize store {}: {}", file.string(), node.error().message));
  auto value = json::to_nlohmann(*node);
  if (!value.is_object()) return fail(StoreCode::kRead, fmt::format("failed to deserialize store {}: not an object", file.string()));
  return value;
}

// Shares ownership of the store, so an open id keeps it usable even after the collection has
// unloaded it.
class StoreResource final : public framework::Resource {
 public:
  explicit StoreResource(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  std::string_view name() const override { return "Store"; }
  Store& store() { return *store_; }
  const Store* get() const { return store_.get(); }

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace

// Defaults that are not an object are replaced by an empty one. Nothing is read here and the
// values start out empty; the defaults show up only after reload() or reset().
Store::Store(std::filesystem::path file, nlohmann::json defaults, bool auto_save)
    : file_(std::move(file)), defaults_(defaults.is_object() ? std::move(defaults) : nlohmann::json::object()),
      auto_save_(auto_save) {}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

// The value changes in memory before the save, so an error means the write failed while the new
// value stays readable.
Result<void> Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
  return changed();
}

// Saves even when the key was absent. If the save fails, the error is returned in place of the
// flag, and the key is still gone from memory.
Result<bool> Store::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  const bool existed = values_.erase(key) > 0;
  if (auto r = changed(); !r) return tl::unexpected(r.error());
  return existed;
}

Result<void> Store::clear() {
  std::lock_guard lock(mutex_);
  values_ = nlohmann::json::object();
  return changed();
}

Result<void> Store::reset() {
  std::lock_guard lock(mutex_);
  values_ = defaults_;
  return changed();
}

nlohmann::json Store::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

Result<void> Store::save() const {
  std::lock_guard lock(mutex_);
  return save_locked();
}

// Reads the file before taking the lock, so a failed read leaves the current values as they were.
// File keys then replace defaults at the top level only: defaults {a:1, b:2} and a file {b:3} give
// {a:1, b:3}. Unsaved changes are lost.
Result<void> Store::reload() {
  auto value = read_file(file_);
  if (!value) return tl::unexpected(value.error());
  std::lock_guard lock(mutex_);
  values_ = defaults_;
  for (auto& [key, v] : value->items()) values_[key] = v;
  return {};
}

// The caller must hold mutex_: it is not recursive, so calling save() here instead of
// save_locked() would lock it twice.
Result<void> Store::changed() { return auto_save_ ? save_locked() : Result<void>{}; }

Result<void> Store::save_locked() const {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return write_error(file_, ec.value());
  std::random_device random;
  // The temporary file sits in the target's own folder, because a rename is atomic only within one
  // file system.
  const auto temp = file_.parent_path() / fmt::format(".{}.{:08x}.tmp", file_.filename().string(), random());
  // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
  // would throw out of the save.
  const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // O_EXCL refuses a name that already exists, and 0600 limits access to the owner. The rename
  // carries that mode over to the store file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return write_error(file_, errno);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A signal arriving before any byte was written is no failure; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return write_error(file_, error);
    }
    // write() may take fewer bytes than asked, so the next round continues from here.
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return write_error(file_, error);
  }
  // The flush has to come before this step, or a crash could leave the store's name on content
  // that never reached the disk.
  if (::rename(temp.c_str(), file_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return write_error(file_, error);
  }
  return {};
}

// Refuses an empty path, an absolute one, one ending in a slash, and any "." or ".." part, even
// where the result would stay inside, as in "a/../b.json". A NUL is refused because c_str() would
// end the path there. Normalizing makes "sub//a.json" and "sub/a.json" the same map key.
Result<std::filesystem::path> StoreCollection::resolve(std::string_view path) const {
  const std::filesystem::path rel(path);
  bool ok = !path.empty() && !rel.is_absolute() && rel.has_filename() && path.find('\0') == std::string_view::npos;
  for (const auto& part : rel) ok = ok && part != ".." && part != ".";
  if (!ok) return fail(StoreCode::kPath, fmt::format("invalid store path: {}", path));
  return (folder_ / rel).lexically_normal();
}

Result<std::shared_ptr<Store>> StoreCollection::load(std::string_view path, nlohmann::json defaults, bool auto_save) {
  auto file = resolve(path);
  if (!file) return tl::unexpected(file.error());
  std::lock_guard lock(mutex_);
  // A store that is already open is returned as it is; the defaults and auto_save of this call are
  // then ignored.
  if (auto it = stores_.find(*file); it != stores_.end()) return it->second;
  auto store = std::make_shared<Store>(*file, std::move(defaults), auto_save);
  // The lock is held during the read, so two callers cannot open the same file twice. A store that
  // fails to read is not entered, and the next load tries again.
  if (auto r = store->reload(); !r) return tl::unexpected(r.error());
  stores_.emplace(*file, store);
  return store;
}

std::shared_ptr<Store> StoreCollection::find(std::string_view path) const {
  auto file = resolve(path);
  if (!file) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = stores_.find(*file);
  return it == stores_.end() ? nullptr : it->second;
}

void StoreCollection::unload(std::string_view path) {
  auto file = resolve(path);
  if (!file) return;
  std::lock_guard lock(mutex_);
  stores_.erase(*file);
}

framework::ResourceId StorePlugin::open_entry(const std::shared_ptr<framework::Webview>& webview,
                                              std::shared_ptr<Store> store) {
  auto& resources = webview->resources();
  std::lock_guard lock(entries_mutex_);
  // Drops web views that are gone; the map holds them weakly and does not keep them alive.
  std::erase_if(entries_, [](const auto& entry) { return entry.first.expired(); });
  auto& ids = entries_[webview];
  if (auto it = ids.find(store.get()); it != ids.end()) {
    // The page may have closed it, and a closed id may since name something else.
    if (auto held = resources.get<StoreResource>(it->second); held && (*held)->get() == store.get()) return it->second;
  }
  // Taken before the move below, which leaves `store` empty.
  const Store* key = store.get();
  const auto id = resources.add(std::make_shared<StoreResource>(std::move(store)));
  ids[key] = id;
  return id;
}

Result<void> StorePlugin::initialize(framework::App& app) {
  app.state().manage(stores_);
  return {};
}

// Returns false only for a command it does not know, with the invoke left unanswered; otherwise it
// resolves or rejects the invoke and returns true.
bool StorePlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  using framework::read_arg;
  auto& resources = invoke.caller.webview->resources();
  if (command == "load" || command == "get_store") {
    auto path = read_arg<std::string>(invoke.body, command, "path");
    if (rejected(invoke, path)) return true;
    std::shared_ptr<Store> store;
    if (command == "get_store") {
      store = stores_->find(*path);
      if (!store) return invoke.resolver.resolve(nullptr), true;
    } else {
      nlohmann::json defaults = nlohmann::json::object();
      bool auto_save = true;
      const auto& args = std::get<nlohmann::json>(invoke.body);
      if (auto options = args.find("options"); options != args.end() && options->is_object()) {
        if (auto d = options->find("defaults"); d != options->end() && d->is_object()) defaults = *d;
        // Only a literal false turns automatic saving off: 100, 0 and null all leave it on.
        if (auto a = options->find("autoSave"); a != options->end()) auto_save = !(a->is_boolean() && !a->get<bool>());
      }
      auto loaded = stores_->load(*path, std::move(defaults), auto_save);
      if (rejected(invoke, loaded)) return true;
      store = std::move(*loaded);
    }
    invoke.resolver.resolve(open_entry(invoke.caller.webview, std::move(store)));
    return true;
  }

  static const std::vector<std::string_view> kCommands = {"get",  "set",   "has",    "delete",  "clear",  "reset",
                                                          "keys", "values", "entries", "length", "save", "reload"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  auto rid = read_arg<std::uint32_t>(invoke.body, command, "rid");
  if (rejected(invoke, rid)) return true;
  auto resource = resources.get<StoreResource>(*rid);
  if (rejected(invoke, resource)) return true;
  // The reference stays valid for the whole call because `resource` shares ownership, even if the
  // id is closed meanwhile.
  Store& store = (*resource)->store();

  auto done = [&](const Result<void>& r) {
    if (!rejected(invoke, r)) invoke.resolver.resolve(nullptr);
    return true;
  };
  if (command == "get" || command == "set" || command == "has" || command == "delete") {
    auto key = read_arg<std::string>(invoke.body, command, "key");
    if (rejected(invoke, key)) return true;
    if (command == "get") {
      auto value = store.get(*key);
      // The flag tells a stored null, [null, true], from a missing key, [null, false].
      invoke.resolver.resolve(nlohmann::json::array({value ? *value : nlohmann::json(), value.has_value()}));
      return true;
    }
    if (command == "has") return invoke.resolver.resolve(store.get(*key).has_value()), true;
    if (command == "delete") {
      auto erased = store.erase(*key);
      if (!rejected(invoke, erased)) invoke.resolver.resolve(*erased);
      return true;
    }
    const auto& args = std::get<nlohmann::json>(invoke.body);
    auto value = args.find("value");
    return done(store.set(*key, value == args.end() ? nlohmann::json() : *value));
  }
  if (command == "clear") return done(store.clear());
  if (command == "reset") return done(store.reset());
  if (command == "save") return done(store.save());
  if (command == "reload") return done(store.reload());
  // Works on a copy, so building the answer does not hold the store's lock.
  const auto values = store.snapshot();
  if (command == "length") return invoke.resolver.resolve(values.size()), true;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [key, value] : values.items()) {
    if (command == "keys") out.push_back(key);
    if (command == "values") out.push_back(value);
    if (command == "entries") out.push_back(nlohmann::json::array({key, value}));
  }
  invoke.resolver.resolve(out);
  return true;
}

}  // namespace quolm::plugins
