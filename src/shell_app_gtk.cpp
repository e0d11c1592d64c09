/*
 * Implements ShellApp on top of a GTK host, with the tray icon built from a StatusNotifier. Window
 * lookup, state and exit are forwarded to the host, while icon decoding and the translation of
 * tray clicks happen here. The single instance lives in the host's state registry and refers back
 * to the host.
 */
#include "src/shell_app_gtk.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/host/gtk/status_notifier.hpp"
#include "framework/log.hpp"
#include "icons/default_icon.hpp"
#include "src/run.hpp"

namespace quolm::shell {

namespace {

constexpr std::string_view kTarget = kRootTarget;
// The notification area reports a click point, not the icon's bounds: an icon-sized square
// around the point stands in for them (logical pixels).
constexpr int kIconSide = 24;

// Returns tightly packed RGBA rows, or nothing when the data does not decode. A 24 by 24 icon
// gives 24 * 24 * 4 = 2304 bytes.
std::optional<TrayImage> decode_png(const std::vector<std::uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  std::optional<TrayImage> out;
  // The loader must be closed before its image is used: closing marks the end of the data and
  // reports a truncated file.
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader)) {
      // Gives a new four-channel image that must be released here, whereas the decoded one belongs
      // to the loader. FALSE means that no colour is turned transparent.
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
      const int width = gdk_pixbuf_get_width(rgba);
      const int height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
      TrayImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
      image.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
      for (int y = 0; y < height; ++y) {
        // Copies row by row because a row in memory may be longer than width * 4 bytes; the
        // padding is left out.
        image.rgba.insert(image.rgba.end(), pixels + y * stride, pixels + y * stride + width * 4);
      }
      g_object_unref(rgba);
      out = std::move(image);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// Where the pointer is now, physical pixels; the click that just happened was there.
std::optional<host::PhysicalPosition> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  // Each lookup needs the one before it, so a missing display or seat ends as a null pointer
  // device and an empty result.
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  // GDK reports logical coordinates: (100, 50) on a monitor of scale 2 becomes (200, 100).
  return host::PhysicalPosition{x * scale, y * scale};
}

int scale_at(host::PhysicalPosition point) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, point.x, point.y) : nullptr;
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

class GtkShellApp final : public ShellApp {
 public:
  explicit GtkShellApp(host::GtkHost& host) : host_(host) {}

  host::Window* window(std::string_view label) override { return host_.window(label); }
  framework::StateRegistry& state() override { return host_.app().state(); }
  SteadyInstant now() override { return std::chrono::steady_clock::now(); }
  void exit(int code) override { host_.exit(code); }

  [[noreturn]] void fatal(std::string_view what) override {
    QUOLM_ERROR(kTarget, "{}", what);
    // The text is a view without a guaranteed terminating null, so its length is passed along.
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(what.size()), what.data());
    std::fflush(nullptr);
    // Ends at once without destructors or exit handlers, which is why the streams are flushed just
    // before.
    std::_Exit(101);
  }

  // Empty both when there is no icon and when its PNG does not decode.
  std::optional<TrayImage> default_window_icon() override {
    auto png = icons::default_window_icon();
    if (!png) return std::nullopt;
    return decode_png(*png);
  }

  Result<void> add_tray(TraySpec spec) override {
    host::NotifierOptions options;
    options.id = spec.id;
    options.icon_width = spec.icon.width;
    options.icon_height = spec.icon.height;
    options.icon_rgba = std::move(spec.icon.rgba);
    options.item_is_menu = spec.menu_on_left_click;
    for (const auto& item : spec.menu) options.menu.push_back({item.id, item.text, item.enabled});
    options.on_menu_item = std::move(spec.on_menu_event);
    // The notification area sends a primary click as Activate(x, y): a left button's release there.
    options.on_activate = [handler = std::move(spec.on_icon_event)](std::int32_t x, std::int32_t y) {
      host::PhysicalPosition at{x, y};
      // (0, 0) is taken as a click without a position, and the pointer's place is used instead.
      // Without a pointer the point stays (0, 0).
      if (x == 0 && y == 0) at = pointer_position().value_or(at);
      const int side = kIconSide * scale_at(at);
      TrayIconEvent event;
      event.kind = TrayEventKind::kClick;
      event.button = MouseButton::kLeft;
      event.state = MouseButtonState::kUp;
      event.position = at;
      // Centres the square on the point: at (100, 50) with scale 1 the side is 24, so the corner
      // is (88, 38).
      event.rect = TrayRect{at.x - side / 2, at.y - side / 2, static_cast<std::uint32_t>(side),
                            static_cast<std::uint32_t>(side)};
      if (handler) handler(event);
    };
    auto created = host::StatusNotifier::create(std::move(options));
    if (!created) return tl::unexpected(created.error());
    // Reached only on success, so a failed call leaves an earlier tray in place.
    tray_ = std::move(*created);
    return {};
  }

 private:
  host::GtkHost& host_;
  std::unique_ptr<host::StatusNotifier> tray_;
};

}  // namespace

// Looks up by the concrete type, so later calls return the same object. Looking and adding are two
// separate steps, so calls must not overlap.
ShellApp& gtk_shell_app(host::GtkHost& host) {
  auto& registry = host.app().state();
  if (auto existing = registry.try_get<GtkShellApp>()) return *existing;
  registry.manage(std::make_shared<GtkShellApp>(host));
  return *registry.try_get<GtkShellApp>();
}

}  // namespace quolm::shell
