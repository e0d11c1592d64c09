#pragma once

#include <memory>
#include <string_view>

#include "custom-plugins/http/commands.hpp"
#include "custom-plugins/http/cookie_jar.hpp"
#include "custom-plugins/http/curl_engine.hpp"
#include "custom-plugins/http/resolver.hpp"
#include "framework/app.hpp"

// The plugin "http": the page's native HTTP client.
namespace quolm::http {

// The bridge's managed state, set up once; neither field changes afterwards.
struct HttpBridgeState {
  std::shared_ptr<CookieJar> cookie_jar;      // every bridge request's cookie store
  ClientBuilderHookPtr client_builder_hook;   // applied first to every client; may be absent
};

class HttpBridgePlugin final : public framework::Plugin {
 public:
  explicit HttpBridgePlugin(ClientBuilderHookPtr hook, CurlEngineSettings settings = {});
  // Abandons the exchanges still running and joins their threads: the plugins go before the
  // runtime that those threads report to. A send's outcome that arrives from now on is dropped
  // (its invoke is rejected as unanswered).
  ~HttpBridgePlugin() override;

  std::string_view name() const override { return "http"; }
  // fetch's request body: read packed, one byte per element.
  bool reads_packed_bytes(std::string_view command) const override { return command == "fetch"; }
  // Registers HttpBridgeState with an empty cookie jar. Cannot fail.
  quolm::Result<void> initialize(framework::App& app) override;
  // Reads the arguments; fetch, fetch_send and fetch_read_body then go on as runtime tasks
  // (an exchange itself runs on the engine's threads); fetch_cancel and fetch_cancel_body
  // answer before returning. Thread: main.
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

 private:
  friend class HttpBridgeTestPeer;
  HttpBridgePlugin(ClientBuilderHookPtr hook, Engine engine, Coin coin);

  void fetch(framework::Invoke& invoke, const framework::CommandScope& scope);
  void fetch_send(framework::Invoke& invoke);
  void fetch_read_body(framework::Invoke& invoke);
  // fetch_send and fetch_read_body: the rid argument, then `command` as a runtime task whose
  // JSON text or error text answers the invoke.
  using ExchangeCommand = void (BridgeCommands::*)(std::shared_ptr<framework::Webview>, ResourceId, JsonCallback) const;
  void spawn_exchange(framework::Invoke& invoke, const char* name, ExchangeCommand command);
  void fetch_cancel(framework::Invoke& invoke);
  void fetch_cancel_body(framework::Invoke& invoke);
  BridgeCommands commands_for(framework::App& app) const;

  ClientBuilderHookPtr hook_;
  std::shared_ptr<CurlEngine> curl_;  // absent when a test gives its own engine
  Engine engine_;
  Coin coin_;
  // Held while the plugin lives: a send's wake-up posted to the runtime runs only then.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

// The plugin, ready to register; `hook` installs the fixed name servers on every client.
std::unique_ptr<framework::Plugin> init_http_bridge(ClientBuilderHookPtr hook, CurlEngineSettings settings = {});

}  // namespace quolm::http
