#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/plugins/host_api.hpp"

namespace quolm::plugins {

struct AppIdentity {
  std::string name;        // "QuolmVPN"
  std::string version;     // "3.2.0"
  std::string identifier;  // "com.halvorn.QuolmVPN"
};

// The "app" plugin:
//   name {} -> text     version {} -> text     identifier {} -> text
//   set_app_theme {theme: "light" | "dark" | null} -> null   (null: follow the system)
class AppPlugin final : public framework::Plugin {
 public:
  AppPlugin(HostApi& host, AppIdentity identity) : host_(host), identity_(std::move(identity)) {}
  std::string_view name() const override { return "app"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

 private:
  HostApi& host_;
  AppIdentity identity_;
};

}  // namespace quolm::plugins
