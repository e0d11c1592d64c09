#pragma once

#include <string>
#include <string_view>

// The page bridge, injected into the top frame of the application's own pages only.
//
// It defines one frozen global, window.__QUOLM__:
//   invoke(cmd, args?) -> Promise
//       cmd: "name" for an application command, "plugin:NAME|CMD" for a plugin command.
//       args: a JSON-serialisable value (normally an object of snake_case arguments), or an
//       ArrayBuffer / typed array, which travels as Base64 and reaches the command as bytes.
//       Resolves with the command's JSON answer; rejects with the plain error value (normally
//       the error text as a string, never an Error object).
//   listen(event, handler) -> Promise<unlisten: () => Promise<void>>
//       handler({event, id, payload}) runs for every delivery of `event` to this page; payload is
//       the parsed JSON value. Window focus changes arrive as "quolm://focus-changed" (payload
//       true when the window gained the focus, false when it lost it).
//   emit(event, payload?) -> Promise<void>
//       to the native listeners (the shell's) and to every listening page.
//   platform: the platform name the "os" plugin reports (set at build time, "windows" by default).
// Elements carrying the attribute data-quolm-drag-region move the window when pressed with the
// main button. A click on a link with target "_blank" (or any link with Ctrl or Shift held) to an
// http(s), mailto or tel address is handed to the link opener instead of being followed.
//
// Transport: a script-message handler with a reply; each message carries the page's bridge token,
// which identifies the top frame of the application's page (a sub-frame has no way to learn it).
namespace quolm::host {

inline constexpr std::string_view kMessageHandler = "quolm";

// The script for one web view; `token` is its bridge token (hex).
std::string bootstrap_script(std::string_view token);

// Body of the function the host calls (arguments `e`, the event name, and `p`, the payload's
// JSON text) to deliver an event to the page.
inline constexpr std::string_view kDispatchBody =
    "const q = window.__QUOLM__; if (q && typeof q.__dispatch === 'function') q.__dispatch(e, p);";

}  // namespace quolm::host
