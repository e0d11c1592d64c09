/*
 * Passes page requests to open an address, reveal a file or fill the clipboard on to the desktop
 * host. Each handler reads its arguments, stops at the first one that fails, applies its own
 * checks, and only then calls the host. The page gets null only after the host reports success; a
 * host error becomes the rejection.
 */
#include "framework/plugins/desktop_plugins.hpp"

#include <algorithm>

#include "framework/acl.hpp"
#include "framework/args.hpp"
#include "framework/plugins/reply.hpp"
#include "framework/plugins/app_folders.hpp"

namespace quolm::plugins {

namespace {

// An entry that is not an object, or has no text under "url", matches nothing, and an empty list
// gives false.
bool any_match(const std::vector<nlohmann::json>& list, std::string_view url) {
  return std::any_of(list.begin(), list.end(), [&](const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    auto it = entry.find("url");
    return it != entry.end() && it->is_string() && framework::glob_match(it->get_ref<const std::string&>(), url);
  });
}

}  // namespace

bool OpenerPlugin::url_in_scope(std::string_view url, const framework::CommandScope& scope) {
  // White space, control characters and backslashes read differently in the handler that opens
  // the address than in this match: such an address is never opened.
  const bool plain = !url.empty() && std::none_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // the cast keeps UTF-8 addresses from being refused for that.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '\\';
  });
  // Without a command scope there is no allow list, so nothing may be opened.
  if (!plain || !scope.command) return false;
  // Deny wins: an address matched by both lists is refused. Only the command's own lists count
  // here, not the global scope.
  return any_match(scope.command->allow, url) && !any_match(scope.command->deny, url);
}

bool OpenerPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) {
  if (command == "open_url") {
    auto url = framework::read_arg<std::string>(invoke.body, command, "url");
    if (rejected(invoke, url)) return true;
    auto with = framework::read_optional_arg<std::string>(invoke.body, command, "with");
    if (rejected(invoke, with)) return true;
    // An empty "with" counts as not given. Naming a program gets the same refusal as an address
    // out of scope, so the page cannot tell the two apart.
    if ((*with && !(*with)->empty()) || !url_in_scope(*url, scope)) {
      invoke.resolver.reject_text(fmt::format("Not allowed to open url {}", *url));
      return true;
    }
    auto opened = host_.open_uri(*url);
    // A failed result has already been answered inside the condition; resolving as well would
    // answer the call twice.
    if (!rejected(invoke, opened)) invoke.resolver.resolve(nullptr);
    return true;
  }
  if (command == "reveal_item_in_dir") {
    auto text = framework::read_arg<std::string>(invoke.body, command, "path");
    if (rejected(invoke, text)) return true;
    // The host receives the normalised path, while a refusal quotes the text as the page sent it.
    auto path = plain_absolute_path(*text);
    if (!path) {
      invoke.resolver.reject_text(fmt::format("path not allowed: {}", *text));
      return true;
    }
    auto shown = host_.reveal_in_file_manager(*path);
    if (!rejected(invoke, shown)) invoke.resolver.resolve(nullptr);
    return true;
  }
  return false;
}

// Resolves only once the host has taken the text, so the page can rely on null meaning that the
// write was accepted.
bool ClipboardPlugin::handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope&) {
  if (command != "write_text") return false;
  auto text = framework::read_arg<std::string>(invoke.body, command, "text");
  if (rejected(invoke, text)) return true;
  auto written = host_.write_clipboard_text(*text);
  if (!rejected(invoke, written)) invoke.resolver.resolve(nullptr);
  return true;
}

}  // namespace quolm::plugins
