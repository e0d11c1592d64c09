/*
 * Builds the script that gives a page its bridge to the host. The text is a constant template with
 * three placeholders, and bootstrap_script fills a copy of it with the token, the message
 * handler's name and the platform. In the page, a call becomes one JSON message carrying the
 * token, and the reply settles its promise. Events come the other way through __dispatch, which
 * passes the payload to the handlers that listen() stored.
 */
#include "framework/host/gtk/bootstrap.hpp"

#include <nlohmann/json.hpp>

#include "framework/plugins/file_plugins.hpp"

namespace quolm::host {

namespace {

// A second run returns at once, which keeps the first bridge and its listeners. post, stringify
// and parse are captured up front, so later replacements by page code do not reach the bridge. The
// first character of a reply is its mark, so a bare 12 would be read as mark 1 and value 2; it has
// to travel as 112, which gives 12. dispatch walks a copy of the handlers, so one may unlisten
// during delivery, and parses the payload for each, so they share no object.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__QUOLM__) return;
  const token = '@TOKEN@';
  const channel = window.webkit.messageHandlers.@HANDLER@;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  function toBase64(view) {
    const b = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let out = '';
    for (let i = 0; i < b.length; i += 3) {
      const v = (b[i] << 16) | ((i + 1 < b.length ? b[i + 1] : 0) << 8) | (i + 2 < b.length ? b[i + 2] : 0);
      out += alphabet[(v >> 18) & 63] + alphabet[(v >> 12) & 63] +
             (i + 1 < b.length ? alphabet[(v >> 6) & 63] : '=') + (i + 2 < b.length ? alphabet[v & 63] : '=');
    }
    return out;
  }

  function invoke(cmd, args) {
    let message;
    try {
      if (typeof cmd !== 'string') throw 'invoke: the command name must be a string';
      const m = { t: token, c: cmd };
      if (args instanceof ArrayBuffer) m.b = toBase64(new Uint8Array(args));
      else if (ArrayBuffer.isView(args)) m.b = toBase64(args);
      else m.a = args === undefined ? {} : args;
      message = stringify(m);
    } catch (e) {
      return Promise.reject(typeof e === 'string' ? e : String(e && e.message ? e.message : e));
    }
    return post(message).then((reply) => {
      // "0" marks a refusal, "1" an answer that needs a mark; any other answer is bare JSON.
      const mark = reply[0];
      if (mark === '0') throw parse(reply.slice(1));
      return parse(mark === '1' ? reply.slice(1) : reply);
    }, (e) => {
      throw (e && e.message) ? e.message : String(e);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    return invoke('plugin:event|listen', { event }).then((id) => {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return () => {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
        return invoke('plugin:event|unlisten', { event, eventId: id });
      };
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }).then(() => {});
  }

  function dispatch(event, payloadJson) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent.entries())) {
      try {
        handler({ event, id, payload: parse(payloadJson) });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const api = { invoke, listen, emit, platform: @PLATFORM@ };
  Object.defineProperty(api, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__QUOLM__', { value: Object.freeze(api), writable: false, configurable: false });

  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail !== 1 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-quolm-drag-region]')) return;
    e.preventDefault();
    invoke('plugin:window|start_dragging').catch(() => {});
  }, true);

  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey || !(e.target instanceof Element)) return;
    const a = e.target.closest('a[href]');
    if (!a) return;
    if (a.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
)js";

// The search resumes behind the inserted text, so a `to` that contains `from` is not expanded
// again. `from` must not be empty: it would match at every position and the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bootstrap_script(std::string_view token) {
  std::string script(kScript);
  // Goes in raw between single quotes, so the token must hold no quote, backslash or line break;
  // hex digits meet that.
  replace_all(script, "@TOKEN@", token);
  // Lands after a dot in the script, so the name must be a valid JavaScript identifier.
  replace_all(script, "@HANDLER@", kMessageHandler);
  // The same build-time name the "os" plugin reports, as a JSON (so script) string literal.
  replace_all(script, "@PLATFORM@", nlohmann::json(std::string(plugins::OsPlugin::kBuildPlatform)).dump());
  return script;
}

}  // namespace quolm::host
