#pragma once

#include "framework/host/gtk/host.hpp"
#include "src/windows_management.hpp"

namespace quolm::shell {

// The ShellApp of a built GTK host: its windows, the steady clock, a StatusNotifierItem tray.
// Kept in the host's state registry, made on first use. Thread: main.
ShellApp& gtk_shell_app(host::GtkHost& host);

}  // namespace quolm::shell
