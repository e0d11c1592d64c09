#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "framework/invoke.hpp"
#include "src/ipc/logout/logout.hpp"
#include "src/secure_storage/credential_queue.hpp"
#include "src/utils/helpers.hpp"

namespace quolm::platform {
class CredentialStore;
}

// The application's 25 commands: which body each name reaches and how it runs.
namespace quolm::shell {

enum class Runs {
  kCredentialQueue,  // a credential command: queued behind the earlier ones, run off the main thread
  kTask,             // started as a task of the application's runtime; answers when it ends
};

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The table, in a fixed order. Names are matched byte for byte.
std::span<const CommandInfo> command_table();

// What the bodies need besides the invoke. Built once, on the main thread, when the application
// exists; lives for the process.
struct CommandServices {
  platform::CredentialStore& credentials;
  ipc::logout::LogoutServices logout;
  utils::AppLogDir app_log_dir;
  // Runs the credential bodies against `credentials`; run.cpp gives it the file of owed deletes.
  std::shared_ptr<secure_storage::CredentialQueue> credential_queue =
      std::make_shared<secure_storage::CredentialQueue>(credentials);
};

// The application's invoke handler. True when the name is one of the 25 (the invoke has been
// answered, or its task will answer it); false for any other name, leaving the invoke untouched
// so the framework refuses it with "Command {} not found". Thread: main.
bool command_dispatcher(framework::Invoke& invoke, const CommandServices& services);

}  // namespace quolm::shell
