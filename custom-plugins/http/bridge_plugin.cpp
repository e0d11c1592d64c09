/*
 * Turns the page's five HTTP commands into calls on BridgeCommands and sends their outcome back
 * through the invoke's resolver. Arguments are read and refused on the calling thread; fetch,
 * fetch_send and fetch_read_body then move the invoke into a runtime task, while the two cancels
 * answer at once. fetch answers with an id, and the other four take one as "rid". The cookie jar
 * and hook come from the managed state, so initialize has to run before the first fetch.
 */
#include "custom-plugins/http/bridge_plugin.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <asio/post.hpp>

#include "custom-plugins/http/curl_engine.hpp"
#include "custom-plugins/http/hook_adapter.hpp"
#include "custom-plugins/http/scope.hpp"
#include "framework/args.hpp"

namespace quolm::http {
namespace {

// Lies outside the values of BridgeErrorKind, which run from 600 to 612, so the two sets of codes
// stay distinct.
enum class PluginCode { kScope = 620 };

// The scope entries of one `fetch`: command entries first, then the plugin's global ones.
quolm::Result<std::function<bool(const Url&)>> compile_scope(const framework::CommandScope& scope) {
  // Shared ownership lets the returned check be copied and outlive this call: fetch carries it
  // into a task that runs after handle has returned.
  auto allow = std::make_shared<std::vector<UrlPattern>>();
  auto deny = std::make_shared<std::vector<UrlPattern>>();
  for (const framework::ScopeLists* lists : {scope.command, scope.global}) {
    if (!lists) continue;
    for (const auto& [values, into] : {std::pair{&lists->allow, allow.get()}, std::pair{&lists->deny, deny.get()}}) {
      for (const auto& value : *values) {
        auto pattern = read_scope_entry(value);
        if (!pattern) {
          // One unreadable entry refuses the whole fetch. Skipping it could drop a deny rule
          // unnoticed.
          return quolm::fail(PluginCode::kScope, fmt::format("error deserializing scope: {}", pattern.error().message));
        }
        into->push_back(std::move(*pattern));
      }
    }
  }
  // Allow before deny in the order above; the command's lists come first.
  return std::function<bool(const Url&)>([allow, deny](const Url& url) { return scope_allows(*allow, *deny, url); });
}

// The "rid" argument; a refusal answers the invoke.
std::optional<ResourceId> read_rid(framework::Invoke& invoke, std::string_view command) {
  // An empty result means the invoke has been answered, so callers just return.
  auto rid = framework::read_arg<ResourceId>(invoke.body, command, "rid");
  if (rid) return *rid;
  invoke.resolver.reject_text(rid.error().message);
  return std::nullopt;
}

}  // namespace

HttpBridgePlugin::HttpBridgePlugin(ClientBuilderHookPtr hook, CurlEngineSettings settings)
    : hook_(std::move(hook)), curl_(std::make_shared<CurlEngine>(std::move(settings))), coin_(random_coin()) {
  engine_ = curl_->engine();
}

HttpBridgePlugin::~HttpBridgePlugin() {
  // The token goes first: wake-ups still queued, or posted while shutdown waits for the engine's
  // threads, then find it expired and do nothing.
  alive_.reset();
  if (curl_) curl_->shutdown();
}

// Leaves curl_ empty, so the destructor has no engine to shut down.
HttpBridgePlugin::HttpBridgePlugin(ClientBuilderHookPtr hook, Engine engine, Coin coin)
    : hook_(std::move(hook)), engine_(std::move(engine)), coin_(std::move(coin)) {}

quolm::Result<void> HttpBridgePlugin::initialize(framework::App& app) {
  app.state().manage(std::make_shared<HttpBridgeState>(HttpBridgeState{std::make_shared<CookieJar>(), hook_}));
  return {};
}

// The race's wake-ups run as runtime tasks, like the send they belong to. Once the plugin is
// gone a wake-up is dropped, and the race with it.
BridgeCommands HttpBridgePlugin::commands_for(framework::App& app) const {
  auto poster = [tasks = app.runtime().tasks(), alive = std::weak_ptr<void>(alive_)](std::function<void()> fn) {
    if (alive.expired()) return;
    // Checked again when the task runs, as the plugin may go between posting and running. The
    // capture is weak because a strong one would itself keep the token alive.
    asio::post(tasks, [alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
  };
  return BridgeCommands(engine_, std::move(poster), coin_);
}

bool HttpBridgePlugin::handle(std::string_view command, framework::Invoke& invoke,
                              const framework::CommandScope& scope) {
  constexpr std::string_view kCommands[] = {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel",
                                            "fetch_cancel_body"};
  // False leaves the invoke untouched. True means it has been answered or that a task now holds
  // it.
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  // Every command works on the calling web view's resource table.
  if (!invoke.caller.webview) {
    invoke.resolver.reject_text("The calling web view is gone.");
    return true;
  }
  // The final else relies on the name check above: a command added to kCommands without its own
  // branch here would run as fetch_cancel_body.
  if (command == "fetch") fetch(invoke, scope);
  else if (command == "fetch_send") fetch_send(invoke);
  else if (command == "fetch_read_body") fetch_read_body(invoke);
  else if (command == "fetch_cancel") fetch_cancel(invoke);
  else fetch_cancel_body(invoke);
  return true;
}

void HttpBridgePlugin::fetch(framework::Invoke& invoke, const framework::CommandScope& scope) {
  // Taken out of the arguments: a request body is held once, by the request.
  auto config = framework::take_arg<ClientConfig>(invoke.body, "fetch", "clientConfig");
  if (!config) {
    invoke.resolver.reject_text(config.error().message);
    return;
  }
  // Compiled before the task starts, so a bad scope is refused here and the task needs no
  // reference to `scope`.
  auto scope_check = compile_scope(scope);
  if (!scope_check) {
    invoke.resolver.reject_text(scope_check.error().message);
    return;
  }
  auto state = invoke.app->state().get<HttpBridgeState>("state", "fetch");
  if (!state) {
    invoke.resolver.reject_text(state.error().message);
    return;
  }
  auto webview = invoke.caller.webview;
  FetchContext context;
  context.hook = builder_adjustment((*state)->client_builder_hook);
  context.cookie_jar = (*state)->cookie_jar;
  if (webview) {
    // A web view without a URL leaves page_url at its default instead of setting an empty text.
    if (std::string url = webview->url(); !url.empty()) context.page_url = std::move(url);
  }
  context.scope_allows = std::move(*scope_check);
  // Preparing reads files (the hook's resolver reads the hosts file): never on this thread.
  framework::App& app = *invoke.app;
  // The invoke is moved into the task and must not be used here afterwards, which is why app and
  // webview are taken from it beforehand. The task holds the web view, so its resource table is
  // still there when the request is stored, and it captures nothing of the plugin itself.
  app.runtime().spawn("fetch", [commands = commands_for(app), task = std::move(invoke), context = std::move(context),
                                config = std::move(*config), webview]() mutable {
    auto id = commands.fetch(webview->resources(), std::move(config), context);
    if (id) task.resolver.resolve(*id);
    else task.resolver.reject_text(id.error().message);
  });
}

void HttpBridgePlugin::fetch_send(framework::Invoke& invoke) {
  spawn_exchange(invoke, "fetch_send", &BridgeCommands::fetch_send);
}

// Bytes reach the page as one Base64 text (see commands.hpp), already in JSON form.
void HttpBridgePlugin::fetch_read_body(framework::Invoke& invoke) {
  spawn_exchange(invoke, "fetch_read_body", &BridgeCommands::fetch_read_body);
}

// The rid is read while the invoke is still whole; a bad one is answered at once and no task
// starts. `name` serves both as the task's name and as the command named in argument errors.
void HttpBridgePlugin::spawn_exchange(framework::Invoke& invoke, const char* name, ExchangeCommand command) {
  const auto rid = read_rid(invoke, name);
  if (!rid) return;
  framework::App& app = *invoke.app;
  app.runtime().spawn(name, [commands = commands_for(app), task = std::move(invoke), rid = *rid, command]() mutable {
    // The answer can come after this task has returned, so the callback shares ownership of the
    // resolver and keeps it alive until then.
    auto resolver = std::make_shared<framework::Resolver>(std::move(task.resolver));
    (commands.*command)(task.caller.webview, rid, [resolver](quolm::Result<std::string> answer) {
      if (answer) resolver->resolve_json(std::move(*answer));
      else resolver->reject_text(answer.error().message);
    });
  });
}

void HttpBridgePlugin::fetch_cancel(framework::Invoke& invoke) {
  const auto rid = read_rid(invoke, "fetch_cancel");
  if (!rid) return;
  // handle has already refused a missing web view, so the pointer is not tested again. Unlike
  // fetch_cancel_body, this call can fail, and its error text then reaches the page.
  auto done = commands_for(*invoke.app).fetch_cancel(invoke.caller.webview->resources(), *rid);
  if (done) invoke.resolver.resolve(nullptr);
  else invoke.resolver.reject_text(done.error().message);
}

void HttpBridgePlugin::fetch_cancel_body(framework::Invoke& invoke) {
  const auto rid = read_rid(invoke, "fetch_cancel_body");
  if (!rid) return;
  // Called without an object, so no engine or wake-up poster is needed. No outcome is looked at:
  // once the rid has been read, the page gets null.
  BridgeCommands::fetch_cancel_body(invoke.caller.webview->resources(), *rid);
  invoke.resolver.resolve(nullptr);
}

// The curl engine is created here with the plugin, but the cookie jar only in initialize.
std::unique_ptr<framework::Plugin> init_http_bridge(ClientBuilderHookPtr hook, CurlEngineSettings settings) {
  return std::make_unique<HttpBridgePlugin>(std::move(hook), std::move(settings));
}

}  // namespace quolm::http
