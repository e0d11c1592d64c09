/*
 * Routes each named command from the application's front end to the function that answers it.
 * command_dispatcher scans one constant table and calls the matching entry's body, which either
 * starts a task or posts to the credential queue. Small adapters give handlers with different
 * parameters the one signature the table needs. Bodies move the invoke out, so it must not be used
 * after a body has been called. The services object is passed by reference and is still used by
 * work that runs later, so it has to outlive that work.
 */
#include "src/dispatcher.hpp"

#include <array>

#include "framework/app.hpp"
#include "src/ipc/windows_ipc/killswitch_watcher.hpp"
#include "src/ipc/windows_ipc/tunnel_watcher.hpp"
#include "src/ipc/wireguard_ipc/wireguard.hpp"
#include "src/secure_storage/secret_commands.hpp"

namespace quolm::shell {

namespace {

using Body = void (*)(framework::Invoke&, const CommandServices&);

// The public description and the private function pointer are kept together, so a name and its
// body cannot drift apart; command_table exposes only the description.
struct Command {
  CommandInfo info;
  Body body;
};

// Task bodies take the invoke over and start their own task on the application's runtime.
template <void (*F)(framework::Invoke)>
void task(framework::Invoke& invoke, const CommandServices&) {
  // F is a template argument, so every handler gets its own plain function, which fits the Body
  // pointer without any captured state.
  F(std::move(invoke));
}

// Credential bodies go to the credential queue: in order, and never holding the main thread.
template <void (*F)(framework::Invoke&, platform::CredentialStore&)>
void secret(framework::Invoke& invoke, const CommandServices& services) {
  // The invoke belongs to the caller, so it is moved into shared storage that the queued lambda
  // keeps alive until the job has run.
  auto job = std::make_shared<framework::Invoke>(std::move(invoke));
  // The store comes from the queue as a parameter, which keeps credential access inside the
  // queue's order instead of going through services directly.
  services.credential_queue->post(job->app->runtime().blocking_pool(),
                                  [job](platform::CredentialStore& store) { F(*job, store); });
}

void logout_cleanup(framework::Invoke& invoke, const CommandServices& services) {
  // The arguments are read inside the task, like every other task command's.
  framework::Runtime& runtime = invoke.app->runtime();
  // The services are captured by reference, which relies on them living for the whole process. The
  // lambda is mutable so that the invoke it owns can be modified.
  runtime.spawn("logout_cleanup", [invoke = std::move(invoke), &services, &runtime]() mutable {
    ipc::logout::answer_logout_cleanup(invoke, services.logout, runtime.tasks());
  });
}

void get_service_logs(framework::Invoke& invoke, const CommandServices&) { utils::get_service_logs(std::move(invoke)); }
// Needs an adapter of its own because the handler also takes the log directory from the services.
void export_service_logs(framework::Invoke& invoke, const CommandServices& services) {
  utils::export_service_logs(std::move(invoke), services.app_log_dir);
}
void resolve_host(framework::Invoke& invoke, const CommandServices&) { utils::resolve_host(std::move(invoke)); }
void refresh_tunnel_status(framework::Invoke& invoke, const CommandServices&) {
  windows_ipc::refresh_tunnel_status(std::move(invoke));
}
void refresh_kill_switch_status(framework::Invoke& invoke, const CommandServices&) {
  windows_ipc::refresh_kill_switch_status(std::move(invoke));
}

namespace wg = wireguard_ipc;
namespace ss = secure_storage;
constexpr Runs kQueue = Runs::kCredentialQueue;
constexpr Runs kTask = Runs::kTask;

// The Runs value only describes an entry; the body decides how it really runs, so the two must be
// kept in step by hand. When adding a command, raise the size too: too many entries do not
// compile, but too few leave one with an empty name and a null body.
constexpr std::array<Command, 25> kCommands{{
    {{"ping_service", kTask}, task<wg::ping_service>},
    {{"resolve_host", kTask}, resolve_host},
    {{"logout_cleanup", kTask}, logout_cleanup},
    {{"set_kill_switch", kTask}, task<wg::set_kill_switch>},
    {{"get_tunnel_stats", kTask}, task<wg::get_tunnel_stats>},
    {{"get_service_logs", kTask}, get_service_logs},
    {{"get_initial_state", kTask}, task<wg::get_initial_state>},
    {{"remove_all_config", kTask}, task<wg::remove_all_config>},
    {{"set_account_secret", kQueue}, secret<ss::answer_set_account_secret>},
    {{"get_account_secret", kQueue}, secret<ss::answer_get_account_secret>},
    {{"export_service_logs", kTask}, export_service_logs},
    {{"set_wireguard_secret", kQueue}, secret<ss::answer_set_wireguard_secret>},
    {{"get_wireguard_secret", kQueue}, secret<ss::answer_get_wireguard_secret>},
    {{"set_wireguard_status", kTask}, task<wg::set_wireguard_status>},
    {{"get_wireguard_status", kTask}, task<wg::get_wireguard_status>},
    {{"delete_account_secret", kQueue}, secret<ss::answer_delete_account_secret>},
    {{"refresh_tunnel_status", kTask}, refresh_tunnel_status},
    {{"set_wireguard_optional", kTask}, task<wg::set_wireguard_optional>},
    {{"delete_wireguard_secret", kQueue}, secret<ss::answer_delete_wireguard_secret>},
    {{"set_auto_connect_startup", kTask}, task<wg::set_auto_connect_startup>},
    {{"activate_network_extension", kTask}, task<wg::activate_network_extension>},
    {{"refresh_kill_switch_status", kTask}, refresh_kill_switch_status},
    {{"set_wireguard_configuration", kTask}, task<wg::set_wireguard_configuration>},
    {{"get_wireguard_configuration", kTask}, task<wg::get_wireguard_configuration>},
    {{"update_wireguard_configuration", kTask}, task<wg::update_wireguard_configuration>},
}};

// Copies the descriptions out at compile time, so command_table can return a contiguous span of
// them without exposing the bodies.
constexpr std::array<CommandInfo, kCommands.size()> info_table() {
  std::array<CommandInfo, kCommands.size()> out{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) out[i] = kCommands[i].info;
  return out;
}
constexpr auto kInfo = info_table();

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the life of the
// process.
std::span<const CommandInfo> command_table() { return kInfo; }

bool command_dispatcher(framework::Invoke& invoke, const CommandServices& services) {
  for (const auto& command : kCommands) {
    // Names in the table are unique, so the order of the entries does not affect which body is
    // found.
    if (command.info.name == invoke.command) {
      command.body(invoke, services);
      return true;
    }
  }
  return false;
}

}  // namespace quolm::shell
