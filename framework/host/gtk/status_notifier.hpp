#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

// A notification-area icon of our own: a StatusNotifierItem on the session bus with its menu
// exported over the dbusmenu interface. No toolkit type appears here.
namespace quolm::host {

enum class TrayCode {
  kNoBus = 100,        // no session bus to put the item on
  kNoWatcher = 101,    // no StatusNotifierWatcher on the bus, or the watcher refused the item
  kNoHost = 102,       // a watcher, but no notification-area host that shows items
  kNotExported = 104,  // the item, its menu or its bus name could not be put on the bus
};

struct NotifierMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct NotifierOptions {
  std::string id;     // the item's Id property
  std::string title;  // may be empty
  // Straight RGBA rows, 4 bytes a pixel.
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
  // True: the host opens the menu on any click and no Activate arrives.
  bool item_is_menu = false;
  std::vector<NotifierMenuItem> menu;
  // A primary (left) click at screen position (x, y); hosts that know no position send (0, 0).
  std::function<void(std::int32_t x, std::int32_t y)> on_activate;
  // A chosen menu item, once the host's call is answered (the handler may end the program).
  std::function<void(std::string_view item_id)> on_menu_item;
};

class StatusNotifier {
 public:
  // Exports the item and its menu and registers it with the bus's StatusNotifierWatcher. Fails
  // when the session bus, the watcher or a notification-area host is missing. Thread: main (the
  // handlers run on the main loop of the calling thread; one that throws is logged and the
  // item goes on).
  static Result<std::unique_ptr<StatusNotifier>> create(NotifierOptions options);
  virtual ~StatusNotifier() = default;

  // The well-known bus name the item was registered under.
  virtual const std::string& bus_name() const = 0;
};

}  // namespace quolm::host
