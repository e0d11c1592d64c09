/*
 * Gives pages named folders, line-by-line reading of text files, a way to close resources, and the
 * platform name. Reading spans several calls: opening checks the path against the scope and stores
 * a reader in the calling web view's resource table, and the id returned is what later calls use
 * to go on. The scope is checked once, at opening. A reader leaves the table when its file ends or
 * when the page closes it earlier.
 */
#include "framework/plugins/file_plugins.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "framework/args.hpp"
#include "framework/plugins/reply.hpp"
#include "platform/os_error/os_error.hpp"

namespace quolm::plugins {

namespace {

// Keeps the stream open between calls; its read position is the only record of how far the page
// has got.
class LineReader final : public framework::Resource {
 public:
  explicit LineReader(std::ifstream in) : in_(std::move(in)) {}
  std::string_view name() const override { return "TextFileLines"; }
  std::ifstream& stream() { return in_; }

 private:
  std::ifstream in_;
};

}  // namespace

bool PathPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  if (command != "resolve_directory") return false;
  auto directory = framework::read_arg<std::string>(invoke.body, command, "directory");
  if (rejected(invoke, directory)) return true;
  auto relative = framework::read_optional_arg<std::string>(invoke.body, command, "path");
  if (rejected(invoke, relative)) return true;
  auto folder = folders_.by_name(*directory);
  if (!folder) {
    invoke.resolver.reject_text(fmt::format("unknown base directory: {}", *directory));
    return true;
  }
  std::filesystem::path out = *folder;
  if (*relative && !(*relative)->empty()) {
    const std::filesystem::path rel(**relative);
    for (const auto& part : rel) {
      // Joining an absolute path would replace the folder altogether, and ".." could climb out of
      // it. The absolute test works inside the loop because such a path has at least its root as a
      // part. "old/a.txt" passes.
      if (rel.is_absolute() || part == "..") {
        invoke.resolver.reject_text(fmt::format("path not allowed: {}", **relative));
        return true;
      }
    }
    out /= rel;
  }
  invoke.resolver.resolve(out.lexically_normal().string());
  return true;
}

// Expects a path already normalised, as plain_absolute_path returns it, since it is compared part
// by part with the normalised folder.
bool FsPlugin::in_scope(const std::filesystem::path& path, const framework::CommandScope& scope) const {
  auto matches = [&](const std::vector<nlohmann::json>& list) {
    for (const auto& entry : list) {
      if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
      const std::string pattern = entry["path"];
      const bool children = pattern.ends_with("/*");
      const std::string variable = children ? pattern.substr(0, pattern.size() - 2) : pattern;
      auto folder = folders_.by_variable(variable);
      if (!folder) continue;
      const auto base = folder->lexically_normal();
      if (children ? (path.parent_path() == base && path.has_filename()) : path == base) return true;
    }
    return false;
  };
  // Global and command lists add up, and a missing scope contributes nothing. One deny match in
  // either outweighs every allow, and with no allow match the path is refused.
  const bool allowed = (scope.global && matches(scope.global->allow)) || (scope.command && matches(scope.command->allow));
  const bool denied = (scope.global && matches(scope.global->deny)) || (scope.command && matches(scope.command->deny));
  return allowed && !denied;
}

bool FsPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) {
  auto& resources = invoke.caller.webview->resources();
  if (command == "read_text_file_lines") {
    auto text = framework::read_arg<std::string>(invoke.body, command, "path");
    if (rejected(invoke, text)) return true;
    auto path = plain_absolute_path(*text);
    if (!path || !in_scope(*path, scope)) {
      invoke.resolver.reject_text(fmt::format("forbidden path: {}", *text));
      return true;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
      // Saved at once, because building the message may itself change errno.
      const int error = errno;
      invoke.resolver.reject_text(
          fmt::format("failed to open file at path: {} with error: {}", path->string(), platform::errno_text(error)));
      return true;
    }
    invoke.resolver.resolve(resources.add(std::make_shared<LineReader>(std::move(in))));
    return true;
  }
  if (command == "read_text_file_lines_next") {
    auto rid = framework::read_arg<std::uint32_t>(invoke.body, command, "rid");
    if (rejected(invoke, rid)) return true;
    // The lookup asks for this type, so an id that does not yield a line reader is rejected before
    // any reading.
    auto reader = resources.get<LineReader>(*rid);
    if (rejected(invoke, reader)) return true;
    nlohmann::json lines = nlohmann::json::array();
    std::string line;
    bool done = false;
    // A file of 2500 lines comes as 1000, 1000 and 500, the last with done set. One of exactly
    // 1000 needs a second call, which returns no lines and done, since the end shows only when a
    // read fails. A last line without a newline is still returned.
    while (lines.size() < kLinesPerCall) {
      if (!std::getline((*reader)->stream(), line)) {
        done = true;
        break;
      }
      // Drops the carriage return that a CRLF ending leaves behind; just one, and only at the end
      // of the line.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    // The local reader still shares ownership, so the stream stays valid until this call returns.
    if (done) (void)resources.close(*rid);
    invoke.resolver.resolve(nlohmann::json{{"lines", std::move(lines)}, {"done", done}});
    return true;
  }
  return false;
}

// Looks only in the calling web view's own table, so an id means nothing outside the view that
// received it.
bool ResourcesPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  if (command != "close") return false;
  auto rid = framework::read_arg<std::uint32_t>(invoke.body, command, "rid");
  if (rejected(invoke, rid)) return true;
  auto closed = invoke.caller.webview->resources().close(*rid);
  if (rejected(invoke, closed)) return true;
  invoke.resolver.resolve(nullptr);
  return true;
}

bool OsPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  if (command != "platform") return false;
  // Reports the text given at construction; the running system is not asked.
  invoke.resolver.resolve(platform_);
  return true;
}

}  // namespace quolm::plugins
