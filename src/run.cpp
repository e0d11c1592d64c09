#include "src/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "custom-plugins/http/bridge_plugin.hpp"
#include "framework/app.hpp"
#include "framework/host/gtk/host.hpp"
#include "framework/log.hpp"
#include "framework/log_plugin.hpp"
#include "framework/plugins/app_folders.hpp"
#include "framework/plugins/desktop_plugins.hpp"
#include "framework/plugins/file_plugins.hpp"
#include "framework/plugins/store_plugin.hpp"
#include "manifest/manifest.hpp"
#include "platform/credential_store/credential_store.hpp"
#include "platform/os_error/os_error.hpp"
#include "platform/test_overrides/test_overrides.hpp"
#include "prevent-default/prevent_default.hpp"
#include "src/dispatcher.hpp"
#include "src/ipc/logout/service_kill_switch.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"
#include "src/ipc/wireguard_ipc/status_watcher.hpp"
#include "src/positioner.hpp"
#include "src/setup.hpp"
#include "src/shell_app_gtk.hpp"
#include "src/single_instance.hpp"
#include "src/tray.hpp"
#include "src/utils/app_ipc.hpp"
#include "src/utils/app_settings.hpp"
#include "src/windows_management.hpp"

// The interface's production build, compressed into the program.
const quolm::manifest::AssetTable& interface_assets();

namespace quolm::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::string_view kLogFile = "QuolmVPN.log";
constexpr std::string_view kFloatingEvent = "floating-window-changed";

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Detached watcher threads keep using the application: no destructor may run under them.
  std::_Exit(code);
}

[[noreturn]] void start_up_failed(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  end_process(101);
}

// Built before the host exists, used after: the plugins that reach the desktop get this
// forwarder at registration and the host's own interface once the host is made.
class LateHostApi final : public plugins::HostApi {
 public:
  void bind(plugins::HostApi& host) { host_ = &host; }

  Result<void> hide_window(std::string_view window) override {
    return host_ ? host_->hide_window(window) : not_ready();
  }
  Result<void> start_dragging(std::string_view window) override {
    return host_ ? host_->start_dragging(window) : not_ready();
  }
  void set_app_theme(std::optional<plugins::Theme> theme) override {
    if (host_) host_->set_app_theme(theme);
  }
  Result<void> write_clipboard_text(std::string_view text) override {
    return host_ ? host_->write_clipboard_text(text) : not_ready();
  }
  Result<void> open_uri(std::string_view uri) override { return host_ ? host_->open_uri(uri) : not_ready(); }
  Result<void> reveal_in_file_manager(const std::filesystem::path& item) override {
    return host_ ? host_->reveal_in_file_manager(item) : not_ready();
  }
  void deliver_event(std::string_view webview, std::string_view event, const std::string& payload_json) override {
    if (host_) host_->deliver_event(webview, event, payload_json);
  }

 private:
  static tl::unexpected<Error> not_ready() { return fail(plugins::HostCode::kNoWindow, "the desktop is not ready"); }
  plugins::HostApi* host_ = nullptr;
};

// What the handlers registered before the host exists reach once it does. Thread: main.
struct Late {
  LateHostApi api;
  host::GtkHost* host = nullptr;
  ShellApp* shell = nullptr;  // once the application is built
  std::optional<CommandServices> services;
  std::unique_ptr<platform::CredentialStore> credentials;
};

class AppSetupSteps final : public SetupSteps {
 public:
  AppSetupSteps(host::GtkHost& host, ShellApp& shell) : host_(host), shell_(shell) {}

  Result<void> register_positioner() override { return shell::register_positioner(host_.app().state()); }
  Result<void> create_tray() override { return shell::create_tray(shell_); }
  void apply_app_settings() override {
    auto stores = host_.app().try_state<plugins::StoreCollection>();
    utils::AppSettingsTarget target;
    target.set_theme = [this](plugins::Theme theme) { host_.set_app_theme(theme); };
    target.set_floating = [this](bool floating) {
      with_window_state<FloatingWindowState>(shell_, [floating](bool& value) { value = floating; });
    };
    utils::apply_app_settings(stores.get(), target);
  }
  void setup_ipc_state() override { utils::setup_ipc_state(host_.app()); }
  void run_status_watcher() override { wireguard_ipc::run_status_watcher(host_.app()); }
  void run_tunnel_watcher() override { windows_ipc::tunnel_watcher_loop(host_.app()); }
  bool start_thread(std::string name, std::function<void()> body) override {
    return start_detached_thread(std::move(name), std::move(body));
  }
  void init_app() override { shell::init_app(shell_); }
  void listen_floating_window_changed() override {
    (void)host_.app().listen(std::string(kFloatingEvent), [shell = &shell_](const std::string& payload) {
      on_floating_window_changed(*shell, payload);
    });
  }

 private:
  host::GtkHost& host_;
  ShellApp& shell_;
};

// Name servers of the HTTP bridge: one IPv4 address of the build (a test build may name another,
// with a port).
http::ClientBuilderHookPtr name_server_hook() {
  const std::string text = platform::test_override_or(platform::TestOverride::kNameServer, QUOLM_NAME_SERVER);
  auto server = http::parse_name_server(text);
  if (!server) start_up_failed(fmt::format("invalid name server `{}`: {}", text, server.error().message));
  return http::make_client_builder_hook({*server});
}

struct ContextJob {
  std::optional<manifest::ApplicationManifest> manifest;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  ::pthread_setname_np(::pthread_self(), "gen-app-context");
  try {
    if (platform::test_override(platform::TestOverride::kContextFault)) {
      throw std::logic_error("injected context fault");
    }
    job->manifest = manifest::build_application_manifest(interface_assets());
  } catch (...) {
    job->manifest.reset();
  }
  return nullptr;
}

// The manifest is large: it is built on a thread with an 8 MiB stack while this thread waits.
manifest::ApplicationManifest build_context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attr, build_context, &job);
  ::pthread_attr_destroy(&attr);
  if (error != 0) {
    start_up_failed(fmt::format("unable to create thread with 8MiB stack: {}", platform::errno_text(error)));
  }
  ::pthread_join(thread, nullptr);
  if (!job.manifest) start_up_failed("error: the generated application context failed during creation");
  return std::move(*job.manifest);
}

}  // namespace

void run(std::vector<std::string> args) {
  // A fault that escapes to the top ends the process as every other main-thread fault does.
  std::set_terminate([] { start_up_failed("fatal: the program stopped on an unhandled fault"); });
  auto late = std::make_shared<Late>();

  // 1. The HTTP bridge's name servers.
  auto hook = name_server_hook();

  // 2, 3. The builder; the single-instance guard is the first plugin.
  framework::AppBuilder builder;
  std::error_code cwd_error;
  LaunchRequest self{args, std::filesystem::current_path(cwd_error).string()};
  builder.plugin(std::make_unique<SingleInstancePlugin>(
      std::string(manifest::kIdentifier), std::move(self), [late](std::vector<std::string> a, std::string cwd) {
        if (late->shell) on_second_instance(*late->shell, a, cwd);
      }));

  // 4. The window states.
  builder.manage(std::make_shared<WindowShowTime>());
  builder.manage(std::make_shared<WindowHideTime>());
  builder.manage(std::make_shared<FloatingWindowState>());

  // 5. The application log: one file, info and above, UTC, 40000 bytes keep-one.
  const auto folders = plugins::AppFolders::from_environment(manifest::kIdentifier);
  auto sink = std::make_shared<log::FileSink>(folders.log / std::string(kLogFile));
  builder.plugin(std::make_unique<framework::LogPlugin>(sink, log::Level::kInfo));

  // 6-10. The HTTP bridge, clipboard, file system, OS information, shortcut blocker, store, opener.
  builder.plugin(http::init_http_bridge(std::move(hook)));
  builder.plugin(std::make_unique<plugins::ClipboardPlugin>(late->api));
  builder.plugin(std::make_unique<plugins::FsPlugin>(folders));
  builder.plugin(std::make_unique<plugins::OsPlugin>());
  builder.plugin(prevent_default::prevent_default_plugin({}));
  builder.plugin(std::make_unique<plugins::StorePlugin>(folders.data));
  builder.plugin(std::make_unique<plugins::OpenerPlugin>(late->api));

  // 11. The window-event handler (installed on the host once it exists).
  auto window_handler = [late](host::Window& window, host::WindowEvent& event) {
    if (late->shell) handle_window_event(*late->shell, window, event);
  };

  // 12. The setup hook.
  builder.setup([late](framework::App&) {
    setup_app(std::make_shared<AppSetupSteps>(*late->host, *late->shell));
  });

  // 13. The command dispatcher. Its services need the running application: made on first use.
  // Credential deletes the store never confirmed are listed beside the settings file, so the next
  // run finishes them before its first credential call (the file names records, no secret).
  builder.invoke_handler([late, log_folder = folders.log,
                          pending_deletes = folders.data / std::string(secure_storage::kPendingCredentialDeletesFile)](
                             framework::Invoke& invoke) {
    if (!late->services) {
      framework::App& app = *invoke.app;
      late->credentials = platform::make_system_credential_store();
      auto logout = ipc::logout::make_logout_services(
          ipc::logout::service_kill_switch_factory(app.runtime().blocking_pool()), app.runtime().blocking_pool());
      late->services.emplace(CommandServices{
          *late->credentials, std::move(logout), [log_folder]() -> Result<std::filesystem::path> { return log_folder; },
          std::make_shared<secure_storage::CredentialQueue>(*late->credentials, pending_deletes)});
    }
    return command_dispatcher(invoke, *late->services);
  });

  // 14. The generated context.
  host::HostOptions options;
  options.manifest = build_context_on_large_stack();
  options.data_dir = folders.local_data;
  options.folders = folders;
  options.automation = platform::test_override(platform::TestOverride::kAutomation).has_value();
#ifdef QUOLM_DEV_SERVER
  // The development build shows the interface that scripts/dev-server serves, not the embedded one.
  options.dev_url = options.manifest.build.dev_url;
#endif

  // 15. The application.
  auto created = host::GtkHost::create(std::move(options));
  if (!created) start_up_failed(fmt::format("error while building the application: {}", created.error().message));
  std::unique_ptr<host::GtkHost> host = std::move(*created);
  late->host = host.get();
  late->api.bind(host->api());
  host->on_window_event(std::move(window_handler));
  if (auto built = host->build(std::move(builder)); !built) {
    start_up_failed(fmt::format("error while building the application: {}", built.error().message));
  }
  late->shell = &gtk_shell_app(*host);

  // 16. The event loop; the run callback has nothing to do.
  end_process(host->run());
}

}  // namespace quolm::shell
