#pragma once

#include "framework/app.hpp"
#include "framework/plugins/host_api.hpp"

// Plugins that hand work to the desktop.
namespace quolm::plugins {

// "opener":
//   open_url {url, with?} -> null: only an address that an allow entry {"url": pattern} of the
//       command's scope matches ("*" stands for any run of characters) and no deny entry matches;
//       refused: "Not allowed to open url {url}". Opening with a named program is refused.
//   reveal_item_in_dir {path} -> null: the absolute path shown selected in the file manager.
class OpenerPlugin final : public framework::Plugin {
 public:
  explicit OpenerPlugin(HostApi& host) : host_(host) {}
  std::string_view name() const override { return "opener"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

  static bool url_in_scope(std::string_view url, const framework::CommandScope& scope);

 private:
  HostApi& host_;
};

// "clipboard-manager": write_text {text} -> null
class ClipboardPlugin final : public framework::Plugin {
 public:
  explicit ClipboardPlugin(HostApi& host) : host_(host) {}
  std::string_view name() const override { return "clipboard-manager"; }
  bool handle(std::string_view command, framework::Invoke& invoke, const framework::CommandScope& scope) override;

 private:
  HostApi& host_;
};

}  // namespace quolm::plugins
