#pragma once

// The gnome-keyring of a test's private session (tests/tools/with-keyring): who it is, and a
// way to stop it at an exact point of a call.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <string>

namespace quolm::platform {

// The process that owns the Secret Service's name on the session bus.
inline pid_t keyring_pid() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return 0;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Stops (SIGSTOP) the keyring the moment a call of `member` reaches the bus, as a keyring
// suspended just then would be: the call is on its way and is carried out once it runs again.
// A bus monitor sees each call as the bus routes it, on GDBus's own thread.
class StopKeyringOnCall {
 public:
  StopKeyringOnCall(pid_t keyring, const char* member) : keyring_(keyring), member_(member) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      monitor_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (monitor_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_add_filter(monitor_, &StopKeyringOnCall::filter, this, nullptr);
    const std::string rule = std::string("type='method_call',member='") + member + "'";
    const gchar* rules[] = {rule.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  ~StopKeyringOnCall() {
    if (monitor_ != nullptr) {
      g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
      g_object_unref(monitor_);
    }
  }
  StopKeyringOnCall(const StopKeyringOnCall&) = delete;
  StopKeyringOnCall& operator=(const StopKeyringOnCall&) = delete;

  bool stopped() const { return stopped_.load(); }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) noexcept {
    auto* watch = static_cast<StopKeyringOnCall*>(self);
    const gchar* member = g_dbus_message_get_member(message);
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && member != nullptr &&
        watch->member_ == member && !watch->stopped_.exchange(true)) {
      ::kill(watch->keyring_, SIGSTOP);
    }
    return message;
  }

  pid_t keyring_;
  std::string member_;
  GDBusConnection* monitor_ = nullptr;
  std::atomic<bool> stopped_{false};
};

}  // namespace quolm::platform
