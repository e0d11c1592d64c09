#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "custom-plugins/http/reason_phrase.hpp"

#include "custom-plugins/http/fetch_resources.hpp"
#include "custom-plugins/http/operation.hpp"
#include "custom-plugins/http/prepare.hpp"
#include "framework/invoke.hpp"

// The bodies of the bridge's five commands, apart from argument reading and routing.
//
// Answers to the page (one place for the forms the host's page bridge relies on):
//   fetch             -> the request id, a JSON number
//   fetch_send        -> ResponseHead {"status","statusText","headers","url","rid"}, members in that order
//   fetch_read_body   -> the body's bytes as one JSON string in standard, padded Base64; the
//                        page bridge turns it back into bytes
//   fetch_cancel, fetch_cancel_body -> null
//   every failure     -> the error's display text as a JSON string
namespace quolm::http {

// Where the race's wake-ups run (runtime tasks in the program).
using Poster = std::function<void(std::function<void()>)>;
// The race's coin: true polls the request first, false the cancel signal.
using Coin = std::function<bool()>;

// A coin from the system's random source.
Coin random_coin();

class BridgeCommands {
 public:
  BridgeCommands(Engine engine, Poster post, Coin coin)
      : engine_(std::move(engine)), post_(std::move(post)), coin_(std::move(coin)) {}

  // Prepares the request and stores it; answers the FetchRequest's id.
  quolm::Result<ResourceId> fetch(ResourceTable& table, ClientConfig config, const FetchContext& context) const;

  // Runs the request against its cancel signal; `done` gets the ResponseHead's JSON text.
  // The web view (and with it the table) is kept alive until `done` has run.
  void fetch_send(std::shared_ptr<framework::Webview> webview, ResourceId rid, JsonCallback done) const;

  // Takes the response and reads its body; `done` gets base64_json_string's text.
  void fetch_read_body(std::shared_ptr<framework::Webview> webview, ResourceId rid, JsonCallback done) const;

  // Fires the request's cancel signal. Thread: the one delivering the call.
  quolm::Result<void> fetch_cancel(ResourceTable& table, ResourceId rid) const;

  // Closes any entry; never fails.
  static void fetch_cancel_body(ResourceTable& table, ResourceId rid);

 private:
  Engine engine_;
  Poster post_;
  Coin coin_;
};

}  // namespace quolm::http
