/*
 * Puts an application's web pages into GTK windows and carries traffic between those pages and the
 * framework. Control runs through create, build and run in that order: build makes the app and its
 * asset server, and run makes the windows, which read the app's plugin scripts while they are
 * constructed, then blocks in the main loop until exit. A page's message becomes an invoke for the
 * app and its answer goes back through the same reply object, while events reach a page as a
 * script call. GTK signals become window events for one handler held by the host. Windows and host
 * point at each other without ownership, so teardown stops queued work first, then the windows,
 * then the app.
 */
#include "framework/host/gtk/host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "framework/host/gtk/asset_server.hpp"
#include "framework/host/gtk/bootstrap.hpp"
#include "framework/host/gtk/glib_executor.hpp"
#include "framework/host/gtk/gobject.hpp"
#include "framework/host/gtk/invoke_message.hpp"
#include "framework/host/gtk/log_target.hpp"
#include "framework/host/gtk/pixels.hpp"
#include "framework/log.hpp"
#include "framework/plugins/app_plugin.hpp"
#include "framework/plugins/event_plugin.hpp"
#include "framework/plugins/file_plugins.hpp"
#include "framework/plugins/window_plugin.hpp"
#include "platform/test_overrides/test_overrides.hpp"

namespace quolm::host {

namespace {

constexpr std::string_view kTarget = kHostLogTarget;
constexpr std::string_view kScheme = "quolm";
constexpr std::string_view kOrigin = "quolm://localhost";
constexpr std::string_view kFocusEvent = "quolm://focus-changed";
// Bounds web process failures in a row, because a finished load sets the count back to zero.
constexpr int kMaxReloadsAfterCrash = 3;

// True for `origin`/... only (quolm://localhost unless a development server serves the pages):
// no other host, port or user part.
bool is_app_url(std::string_view uri, std::string_view origin = kOrigin) {
  if (!uri.starts_with(origin)) return false;
  const auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

// WebKit's script allow-list patterns name no port; the invoke handler checks the whole origin.
std::string without_port(std::string_view origin) {
  const auto host = origin.find("://");
  const auto colon = origin.find(':', host == std::string_view::npos ? 0 : host + 3);
  return std::string(colon == std::string_view::npos ? origin : origin.substr(0, colon));
}

// Joins four random values, each as eight hex digits. The zero padding keeps the length at 32
// whatever the values are: 0x2a is written as "0000002a".
std::string random_token() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) fmt::format_to(std::back_inserter(out), "{:08x}", random());
  return out;
}

class HostImpl;

// One window with its web view. Neither copyable nor movable: GTK callbacks hold `this`.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(HostImpl& host, const manifest::WindowDefinition& def);
  ~GtkWindowImpl() override;
  GtkWindowImpl(const GtkWindowImpl&) = delete;
  GtkWindowImpl& operator=(const GtkWindowImpl&) = delete;

  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  Result<void> set_focus() override;
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  bool is_focused() const override { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_minimized() const override;
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void set_decorations(bool on) override {
    if (window_) gtk_window_set_decorated(GTK_WINDOW(window_), on);
  }
  bool is_decorated() const override { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }
  Result<PhysicalPosition> outer_position() const override;
  void set_position_logical(double x, double y) override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  void set_size_logical(double width, double height) override;
  double scale_factor() const override { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
  Result<Monitor> current_monitor() const override;
  Result<void> start_dragging() override;
  std::string url() const override;

  WebKitWebView* view() const { return view_; }
  const std::shared_ptr<framework::Webview>& core_view() const { return core_view_; }
  void load(std::string_view path);
  void deliver_event(std::string_view event, const std::string& payload_json);
  // Detaches from GTK before the host goes (callbacks must not reach a dead host).
  void destroy();

 private:
  // The callbacks are static because GTK calls plain C functions; `self` is the window passed at
  // connection. They are noexcept, since an exception must not unwind through GTK's C frames, so a
  // callback that calls into the host or a handler catches what that may throw.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void on_destroy(GtkWidget*, gpointer self) noexcept;
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) noexcept;
  static void on_scale(GObject*, GParamSpec*, gpointer self) noexcept;
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) noexcept;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) noexcept;
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) noexcept;
  static void on_view_close(WebKitWebView*, gpointer self) noexcept;

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void apply_size(int width, int height);
  void focus_changed(bool focused) noexcept;
  void fire(WindowEvent& event);

  HostImpl& host_;
  std::string label_;
  // Drawn once per window and handed to the bridge script, so it stays the same across page loads.
  // Incoming messages are checked against it to tell whether they came through the bridge.
  std::string token_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  // Borrowed: the window, as its container, keeps the view alive. It is set to null once the
  // window is destroyed, and methods that talk to the page test it for that.
  WebKitWebView* view_ = nullptr;
  GRef<WebKitUserContentManager> content_;
  std::shared_ptr<framework::Webview> core_view_;
  // Each connection carries a bare `this`, so these must end before the window object does.
  std::vector<SignalConnection> signals_;
  // The position and size last reported, in physical pixels. GTK may repeat a configure signal
  // without a change, and comparing with these keeps such repeats from becoming events.
  PhysicalPosition last_position_{};
  PhysicalSize last_size_{};
  int last_scale_ = 1;
  // What the window manager needs to start a move. The page asks for a drag in a message that
  // arrives after the press signal has returned, so the press is kept until then. The root
  // coordinates are GTK's logical ones and are passed back unscaled.
  struct Press {
    guint button = 0;
    gdouble x_root = 0;
    gdouble y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> pressed_;
  int reloads_after_crash_ = 0;
  // Must be set before the first apply_size, which reads it to decide whether to pin the size.
  bool fixed_size_ = false;
};

// Owns the windows, the app and the main loop, and is at the same time the interface through which
// the plugins act on the desktop. The windows reach the app, the web context and the page origin
// through it.
class HostImpl final : public GtkHost, public plugins::HostApi {
 public:
  explicit HostImpl(HostOptions options);
  ~HostImpl() override;
  HostImpl(const HostImpl&) = delete;
  HostImpl& operator=(const HostImpl&) = delete;

  Result<void> init();

  // GtkHost
  std::shared_ptr<framework::MainExecutor> executor() override { return executor_; }
  plugins::HostApi& api() override { return *this; }
  // There is one handler: a second call replaces the first.
  void on_window_event(WindowEventHandler handler) override { window_handler_ = std::move(handler); }
  Result<void> build(framework::AppBuilder builder) override;
  // Valid only after build has succeeded, because app_ is null until then.
  framework::App& app() override { return *app_; }
  int run() override;
  void exit(int code) override;
  Window* window(std::string_view label) override;
  void set_app_theme(std::optional<plugins::Theme> theme) override;

  // HostApi
  Result<void> hide_window(std::string_view window) override;
  Result<void> start_dragging(std::string_view window) override;
  Result<void> write_clipboard_text(std::string_view text) override;
  Result<void> open_uri(std::string_view uri) override;
  Result<void> reveal_in_file_manager(const std::filesystem::path& item) override;
  void deliver_event(std::string_view webview, std::string_view event, const std::string& payload_json) override;

  // For the windows.
  WebKitWebContext* context() const { return context_.get(); }
  const manifest::ApplicationManifest& manifest() const { return options_.manifest; }
  // Where the windows' pages come from: the embedded files, or a development server.
  std::string_view page_origin() const {
    // The result views either a constant or the string in options_, so it is good for as long as
    // the host lives.
    return options_.dev_url.empty() ? kOrigin : std::string_view(options_.dev_url);
  }
  bool automation() const { return automation_; }
  framework::App* app_ptr() { return app_.get(); }
  void window_event(GtkWindowImpl& window, WindowEvent& event);
  void window_focus_changed(GtkWindowImpl& window, bool focused);
  void window_destroyed(GtkWindowImpl& window);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept;
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept;
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) noexcept;
  void serve(WebKitURISchemeRequest* request);

  HostOptions options_;
  // True only if the build permits test overrides and the options ask for automation; either one
  // alone leaves it off.
  bool automation_ = false;
  std::shared_ptr<GlibExecutor> executor_;
  GRef<WebKitWebContext> context_;
  std::unique_ptr<AssetServer> assets_;
  WindowEventHandler window_handler_;
  plugins::EventPlugin* events_ = nullptr;  // owned by the app
  std::unique_ptr<framework::App> app_;
  // Keyed by window label. std::less<> lets a string_view be looked up without building a string
  // first.
  std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows_;
  // The desktop's setting as read in init, before set_app_theme can overwrite it. It stays empty
  // when there are no GTK settings to read.
  std::optional<gboolean> system_prefers_dark_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
};

// ---------------------------------------------------------------------------------------------
// GtkWindowImpl

GtkWindowImpl::GtkWindowImpl(HostImpl& host, const manifest::WindowDefinition& def)
    : host_(host), label_(def.label), token_(random_token()) {
  // Shared rather than owned outright: each invoke's caller holds a copy, so an invoke still
  // running can keep it after the window has gone. Window and web view use the same label.
  core_view_ = std::make_shared<framework::Webview>(def.label, def.label);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK's toplevel list already holds the window. This second reference keeps the pointer valid
  // even after GTK has destroyed the widget, and destroy() gives it back.
  g_object_ref_sink(window_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, def.title.c_str());
  gtk_window_set_decorated(w, def.decorations);
  gtk_window_set_keep_above(w, def.always_on_top);
  gtk_window_set_keep_below(w, def.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, def.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, def.skip_taskbar);
  gtk_window_set_deletable(w, def.closable);
  gtk_window_set_focus_on_map(w, def.focus);
  gtk_window_set_accept_focus(w, def.focusable);
  // A fixed size is held by geometry hints rather than by making the window non-resizable: GTK then
  // still lets the program change the size (the shell scales the window down on small screens).
  fixed_size_ = !def.resizable;
  gtk_window_set_resizable(w, TRUE);
  if (def.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (def.transparent) {
    // The visual has to be chosen before the window is realized. A screen without an alpha visual
    // returns null and the window keeps its default one. Being app-paintable stops GTK from
    // drawing the theme's background behind the page.
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string handler(kMessageHandler);
  // The name must match the detail of the signal connected further down and the one unregistered
  // in destroy(). The null world name puts the handler in the page's normal script world, where
  // the bridge script runs as well.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler.c_str(), nullptr);
  const std::string allow = fmt::format("{}/*", without_port(host.page_origin()));
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string script = bootstrap_script(token_);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                         nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  webkit_user_script_unref(user_script);
  // Plugins' scripts run in every page of the main frame, after the bridge and before the page's own.
  if (framework::App* app = host.app_ptr()) {
    // A window made before build has no app and would get the bridge script alone. Scripts run in
    // the order they are added, so the plugins' order is kept. The content manager takes its own
    // reference to each script, hence the unref after adding.
    for (const auto& plugin : app->plugins()) {
      const auto plugin_script = plugin->init_script();
      if (!plugin_script) continue;
      WebKitUserScript* extra = webkit_user_script_new(plugin_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_.get(), extra);
      webkit_user_script_unref(extra);
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, def.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef NDEBUG
  // The manifest's value wins in both builds; only the default differs, off in a release build and
  // on in a debug one. The same flag also sends console messages to stdout.
  const bool devtools = def.devtools.value_or(false);
#else
  const bool devtools = def.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);

  // The context, content manager and automation flag can only be given at construction, hence
  // g_object_new with properties. The view starts with a floating reference, which the window
  // takes over in gtk_container_add; the settings get a reference from the view, so the local one
  // is dropped.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context(), "user-content-manager",
                                       content_.get(), "settings", settings, "is-controlled-by-automation",
                                       host.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  const GdkRGBA clear{0, 0, 0, 0};
  if (def.transparent) webkit_web_view_set_background_color(view_, &clear);
  // Done before the window is first shown, so that it appears at its final size. The cast drops
  // fractions: a width of 800.9 becomes 800.
  apply_size(static_cast<int>(def.width), static_cast<int>(def.height));
  // Pages never receive dropped files.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // Stores each handler id with its instance, so that clearing signals_ cuts the callbacks off in
  // one step.
  auto connect = [this](gpointer instance, const char* signal, GCallback cb) {
    signals_.emplace_back(instance, g_signal_connect(instance, signal, cb, this));
  };
  connect(window_, "delete-event", G_CALLBACK(on_delete));
  connect(window_, "destroy", G_CALLBACK(on_destroy));
  connect(window_, "configure-event", G_CALLBACK(on_configure));
  connect(window_, "focus-in-event", G_CALLBACK(on_focus_in));
  connect(window_, "focus-out-event", G_CALLBACK(on_focus_out));
  connect(window_, "notify::scale-factor", G_CALLBACK(on_scale));
  connect(view_, "button-press-event", G_CALLBACK(on_button_press));
  connect(view_, "button-release-event", G_CALLBACK(on_button_release));
  // The part after "::" limits the signal to messages sent to this one handler name.
  const std::string message_signal = fmt::format("script-message-with-reply-received::{}", kMessageHandler);
  connect(content_.get(), message_signal.c_str(), G_CALLBACK(on_message));
  connect(view_, "decide-policy", G_CALLBACK(on_decide_policy));
  connect(view_, "notify::uri", G_CALLBACK(on_uri_changed));
  connect(view_, "load-changed", G_CALLBACK(on_load_changed));
  connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
  connect(view_, "close", G_CALLBACK(on_view_close));
  // Taken as the starting point, so that on_scale reports only later changes. Showing comes last,
  // with the signals connected, so the first configure and focus signals are not missed.
  last_scale_ = gtk_widget_get_scale_factor(window_);
  if (def.visible) show();
}

GtkWindowImpl::~GtkWindowImpl() { destroy(); }

void GtkWindowImpl::destroy() {
  // The signals go first, or gtk_widget_destroy would call back into on_destroy. A window taken
  // down this way therefore reports no kDestroyed event. At shutdown this runs twice, from the
  // host's destructor and from the window's own; the second time window_ is already null and the
  // widget part is skipped.
  signals_.clear();
  if (content_) {
    webkit_user_content_manager_unregister_script_message_handler(content_.get(), std::string(kMessageHandler).c_str());
  }
  if (window_) {
    GtkWidget* w = std::exchange(window_, nullptr);
    view_ = nullptr;
    gtk_widget_destroy(w);
    g_object_unref(w);
  }
}

void GtkWindowImpl::load(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  // The interface document is the origin's root page: the page's router sees "/", not "/index.html".
  if (path == "index.html") path = {};
  const std::string uri = fmt::format("{}/{}", host_.page_origin(), path);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkWindowImpl::show() {
  if (!window_) return;
  gtk_widget_show(window_);
}

void GtkWindowImpl::hide() {
  if (window_) gtk_widget_hide(window_);
}

Result<void> GtkWindowImpl::set_focus() {
  if (!window_) return fail(WindowCode::kNotRealized, "the window is gone");
  // Presenting also shows a hidden window and restores a minimized one. Success means that the
  // request was made; the window manager decides whether focus follows.
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

bool GtkWindowImpl::is_minimized() const {
  if (!window_) return false;
  // A window that has not been realized has no GDK window and so counts as not minimized.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<PhysicalPosition> GtkWindowImpl::outer_position() const {
  if (!window_) return fail(WindowCode::kNotRealized, "the window is gone");
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  // GTK reports logical pixels while the result is physical: at a scale of 2, x = 100 becomes 200.
  const double s = scale_factor();
  return PhysicalPosition{to_i32(x * s), to_i32(y * s)};
}

void GtkWindowImpl::set_position_logical(double x, double y) {
  if (window_) gtk_window_move(GTK_WINDOW(window_), to_i32(x), to_i32(y));
}

Result<PhysicalSize> GtkWindowImpl::inner_size() const {
  if (!window_ || !view_) return fail(WindowCode::kNotRealized, "the window is gone");
  // GTK gives a widget 1 by 1 before its first layout, so a value that small is no real size. With
  // a default of 800 by 600 and a scale of 2, a window never shown then answers 1600 by 1200.
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  // Not laid out yet (hidden since creation): the size it will have.
  if (width <= 1 || height <= 1) gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
  const double s = scale_factor();
  return PhysicalSize{to_u32(width * s), to_u32(height * s)};
}

Result<PhysicalSize> GtkWindowImpl::outer_size() const {
  if (!window_) return fail(WindowCode::kNotRealized, "the window is gone");
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Frame extents include the window manager's title bar and borders, which exist only while the
  // window is shown. A hidden window therefore reports its inner size.
  if (gdk && gtk_widget_get_visible(window_)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const double s = scale_factor();
    return PhysicalSize{to_u32(frame.width * s), to_u32(frame.height * s)};
  }
  return inner_size();
}

void GtkWindowImpl::set_size_logical(double width, double height) {
  if (!window_ || !view_) return;
  // GTK accepts only positive sizes, so zero and negative requests become 1.
  apply_size(std::max(1, to_i32(width)), std::max(1, to_i32(height)));
}

void GtkWindowImpl::apply_size(int width, int height) {
  GtkWindow* w = GTK_WINDOW(window_);
  // Equal minimum and maximum sizes pin the window. The hints must change before the resize: going
  // from 800 by 600 to 640 by 480, the old minimum would hold the window at 800 by 600.
  if (fixed_size_) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  // The default size counts for a window not yet shown, and inner_size reads it back; the resize
  // acts on one already on screen.
  gtk_window_set_default_size(w, width, height);
  gtk_window_resize(w, width, height);
}

Result<Monitor> GtkWindowImpl::current_monitor() const {
  if (!window_) return fail(WindowCode::kNotRealized, "the window is gone");
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Falls back step by step: the monitor showing the window, then the primary one, then the first
  // in the list. A window not yet realized starts at the second step, and a display may have no
  // primary monitor, which leads to the third.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fail(WindowCode::kNoMonitor, "no monitor");
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle whole{};
  gdk_monitor_get_geometry(monitor, &whole);
  // The monitor's own scale applies here, not the window's. The first position and size are the
  // work area, without panels and docks; the last two cover the whole monitor.
  const double s = gdk_monitor_get_scale_factor(monitor);
  return Monitor{PhysicalPosition{to_i32(area.x * s), to_i32(area.y * s)},
                 PhysicalSize{to_u32(area.width * s), to_u32(area.height * s)}, s,
                 PhysicalPosition{to_i32(whole.x * s), to_i32(whole.y * s)},
                 PhysicalSize{to_u32(whole.width * s), to_u32(whole.height * s)}};
}

Result<void> GtkWindowImpl::start_dragging() {
  if (!window_) return fail(WindowCode::kNotRealized, "the window is gone");
  // Works only between a press and its release on the view. The press is used up below because the
  // window manager takes over the pointer and the view may never see the release; a second call
  // without a new press fails with kNoPointer.
  if (!pressed_) return fail(WindowCode::kNoPointer, "no pointer button is down on the window");
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(pressed_->button), to_i32(pressed_->x_root),
                             to_i32(pressed_->y_root), pressed_->time);
  pressed_.reset();
  return {};
}

std::string GtkWindowImpl::url() const {
  // WebKit has no address before the first load. The empty string returned then does not pass
  // is_app_url, so such a page does not count as the application's own.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void GtkWindowImpl::deliver_event(std::string_view event, const std::string& payload_json) {
  if (!view_) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  const std::string name(event);
  // Name and payload travel as arguments of the script function instead of being pasted into its
  // text, so quotes or line breaks in them need no escaping. No callback is given: the call does
  // not wait, and a failure in the page is not reported here.
  g_variant_dict_insert(&args, "e", "s", name.c_str());
  g_variant_dict_insert(&args, "p", "s", payload_json.c_str());
  webkit_web_view_call_async_javascript_function(view_, kDispatchBody.data(), static_cast<gssize>(kDispatchBody.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

void GtkWindowImpl::fire(WindowEvent& event) { host_.window_event(*this, event); }

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  try {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // The handler may set prevent_close on this event, which is passed by reference for that
    // reason. TRUE keeps the window open; FALSE lets GTK destroy it, which leads to on_destroy. If
    // the handler throws, the window closes.
    WindowEvent event(WindowEventKind::kCloseRequested);
    w->fire(event);
    return event.prevent_close ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) noexcept {
  try {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // Reached when GTK itself destroys the window, for example after an accepted close. The event
    // goes out while view_ is still set; after that, null keeps later events away from the dead
    // page. The object stays in the host's map, so a lookup by label still finds it.
    WindowEvent event(WindowEventKind::kDestroyed);
    w->fire(event);
    w->view_ = nullptr;
    w->host_.window_destroyed(*w);
  } catch (...) {
  }
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) noexcept {
  try {
    auto* w = static_cast<GtkWindowImpl*>(self);
    const double s = w->scale_factor();
    const PhysicalPosition position{to_i32(e->x * s), to_i32(e->y * s)};
    const PhysicalSize size{to_u32(e->width * s), to_u32(e->height * s)};
    // One signal may carry a move, a resize or both. The new value is stored before the event is
    // fired, so a handler that causes another configure is compared with the current value. A
    // window of 800 by 600 that goes from scale 1 to 2 counts as resized, to 1600 by 1200.
    if (position != w->last_position_) {
      w->last_position_ = position;
      WindowEvent event(WindowEventKind::kMoved);
      event.position = position;
      w->fire(event);
    }
    if (size != w->last_size_) {
      w->last_size_ = size;
      WindowEvent event(WindowEventKind::kResized);
      event.size = size;
      w->fire(event);
    }
  } catch (...) {
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) noexcept {
  static_cast<GtkWindowImpl*>(self)->focus_changed(true);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) noexcept {
  static_cast<GtkWindowImpl*>(self)->focus_changed(false);
  return FALSE;
}

void GtkWindowImpl::focus_changed(bool focused) noexcept {
  try {
    // The native handler hears of the change first, then the page through the event plugin. Both
    // share one try block, so a handler that throws also keeps the event from the page.
    WindowEvent event(focused ? WindowEventKind::kFocused : WindowEventKind::kUnfocused);
    fire(event);
    host_.window_focus_changed(*this, focused);
  } catch (...) {
  }
}

void GtkWindowImpl::on_scale(GObject*, GParamSpec*, gpointer self) noexcept {
  try {
    auto* w = static_cast<GtkWindowImpl*>(self);
    const int scale = w->window_ ? gtk_widget_get_scale_factor(w->window_) : 1;
    // A notify signal may come without a new value; only a real change is passed on.
    if (scale == w->last_scale_) return;
    w->last_scale_ = scale;
    WindowEvent event(WindowEventKind::kScaleFactorChanged);
    event.scale_factor = scale;
    w->fire(event);
  } catch (...) {
  }
}

gboolean GtkWindowImpl::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) noexcept {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // A double click also arrives here, as an extra signal of another type after the ordinary
  // presses, and is ignored. Returning FALSE lets the view go on and hand the click to the page.
  if (e->type == GDK_BUTTON_PRESS) w->pressed_ = Press{e->button, e->x_root, e->y_root, e->time};
  return FALSE;
}

gboolean GtkWindowImpl::on_button_release(GtkWidget*, GdkEventButton*, gpointer self) noexcept {
  static_cast<GtkWindowImpl*>(self)->pressed_.reset();
  return FALSE;
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) noexcept {
  try {
    static_cast<GtkWindowImpl*>(self)->handle_message(value, reply);
  } catch (const std::exception& e) {
    QUOLM_ERROR(kTarget, "invoke failed: {}", e.what());
    webkit_script_message_reply_return_error_message(reply, "internal error");
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "internal error");
  }
  // TRUE tells WebKit that the reply is taken care of, even if the answer comes later from the
  // app. A failure has been answered with an error above, so the page's promise does not stay
  // open.
  return TRUE;
}

void GtkWindowImpl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Every message is answered exactly once: here on a refusal, or by the resolver's sink.
  // The reply text: "0" and the error's JSON for a refusal; for an answer its JSON text, marked
  // "1" only where the first character could be taken for a mark, so that a large answer (a
  // response body) goes to the page without one more copy.
  auto answer = [ref = reply, ctx = GRef<JSCContext>::ref(jsc_value_get_context(value))](
                    bool ok, const std::string& json) mutable {
    // The text {"a":1} goes out as it is, while 12 becomes 112, so that its first digit is not
    // read as a mark; an empty success is sent as just 1. A refusal "no" is sent as 0"no".
    const bool bare = ok && !json.empty() && json[0] != '0' && json[0] != '1';
    JSCValue* reply_value = jsc_value_new_string(ctx.get(), bare ? json.c_str() : ((ok ? "1" : "0") + json).c_str());
    webkit_script_message_reply_return_value(ref, reply_value);
    g_object_unref(reply_value);
    // The last holder of this answer may be a runtime thread (a task that carried the invoke):
    // the script context is let go here, on the main thread, not wherever the answer is dropped.
    ctx.reset();
  };
  auto refuse = [&](std::string_view text) {
    nlohmann::json message = std::string(text);
    answer(false, message.dump());
  };
  framework::App* app = host_.app_ptr();
  if (!app) return refuse("the application is not ready");
  if (!jsc_value_is_string(value)) return refuse("invalid invoke message");
  auto refuse_large = [&](const std::string& text) {
    QUOLM_WARN(kTarget, "an invoke was refused: {}", text);
    refuse(text);
  };
  // A text over the bound is refused by its length, before it is copied out of the script
  // engine (a UTF-16 unit is at least one byte of UTF-8).
  GRef<JSCValue> length = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  if (length && jsc_value_is_number(length.get()) &&
      jsc_value_to_double(length.get()) > static_cast<double>(framework::kMaxInvokeMessageBytes)) {
    return refuse_large(message_too_long_text());
  }
  char* raw = jsc_value_to_string(value);
  auto message = read_invoke_message(raw ? std::string_view(raw) : std::string_view(), token_);
  g_free(raw);
  // The earlier check counted UTF-16 units, this one looks at the converted text. A character such
  // as "é" is one unit but two bytes, so a text can pass the first bound and still exceed this
  // one.
  if (!message && message.error().code == static_cast<int>(MessageCode::kTooLarge)) {
    return refuse_large(message.error().message);
  }
  if (!message) return refuse(message.error().message);

  // The caller's identity comes from this web view and the bridge token, never from the payload.
  const bool own_page = is_app_url(url(), host_.page_origin());
  // The last flag needs both the token and a page from the application's origin. A readable
  // message without the token is not refused here; it goes on with both flags false.
  framework::Caller caller{core_view_, message->from_bridge, message->from_bridge && own_page};

  // WebKit's own hold on the reply ends with the signal, but the sink may run long after that.
  // This reference keeps the reply alive until then, and the sink releases it, so the sink must
  // run only once. The refusals above answer within the signal and need no reference.
  webkit_script_message_reply_ref(reply);
  auto sink = [answer = std::move(answer), reply](framework::InvokeResponse response) mutable {
    answer(response.ok, response.json);
    webkit_script_message_reply_unref(reply);
  };
  app->handle_invoke(
      app->make_invoke(std::move(message->command), std::move(message->body), std::move(caller), std::move(sink)));
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self) noexcept {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A page may navigate only within the origin the windows load from, and a request without an
      // address is refused. TRUE tells WebKit that the decision has been made here.
      if (uri && is_app_url(uri, static_cast<GtkWindowImpl*>(self)->host_.page_origin())) {
        webkit_policy_decision_use(decision);
      } else {
        QUOLM_WARN(kTarget, "navigation to `{}` refused", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // Covers window.open and links that ask for a new window: no second view is ever made for
    // them.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other decisions, such as those about responses, are left to WebKit's default.
    default:
      return FALSE;
  }
}

void GtkWindowImpl::on_uri_changed(GObject*, GParamSpec*, gpointer self) noexcept {
  try {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // Keeps the framework's copy of the address in step with the view.
    w->core_view_->set_url(w->url());
  } catch (...) {
  }
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWindowImpl*>(self)->reloads_after_crash_ = 0;
}

void GtkWindowImpl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) noexcept {
  auto* w = static_cast<GtkWindowImpl*>(self);
  QUOLM_ERROR(kTarget, "the web process of window `{}` ended (reason {})", w->label_, static_cast<int>(reason));
  // The program ended the process itself, so this is no crash to recover from.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The count is tested before it grows: with 0, 1 and 2 the page is reloaded, and the fourth
  // failure without a finished load in between finds 3 and leaves the page as it is. This stops a
  // page that always crashes from reloading forever.
  if (w->reloads_after_crash_++ < kMaxReloadsAfterCrash) webkit_web_view_reload(view);
}

void GtkWindowImpl::on_view_close(WebKitWebView*, gpointer self) noexcept {
  // Only automation sessions close the view; end the program with it.
  auto* w = static_cast<GtkWindowImpl*>(self);
  w->host_.exit(0);
}

// ---------------------------------------------------------------------------------------------
// HostImpl

HostImpl::HostImpl(HostOptions options)
    : options_(std::move(options)), automation_(platform::kTestOverrides && options_.automation) {}

HostImpl::~HostImpl() {
  // Queued main-thread work may point into the plugins and windows: none of it runs from here on.
  if (executor_) executor_->shutdown();
  // The windows are all detached before the first is deleted, so no GTK callback can look into a
  // map that is being emptied. The app must still exist at this point, since window callbacks use
  // its event plugin.
  for (auto& [label, window] : windows_) window->destroy();
  windows_.clear();
  // Plugins refer to this host: the application goes before the rest of it.
  app_.reset();
  // Null when init failed before making the loop.
  if (loop_) g_main_loop_unref(loop_);
}

Result<void> HostImpl::init() {
  // Has to come before GTK is initialised, which picks the backend. Reading and setting window
  // positions relies on global coordinates, which X11 offers and Wayland does not.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail(WindowCode::kNoMonitor, "cannot open the display");
  executor_ = std::make_shared<GlibExecutor>();
  loop_ = g_main_loop_new(nullptr, FALSE);

  WebKitWebsiteDataManager* data = nullptr;
  // Without a data directory, site data is held in memory and gone when the program ends.
  // Otherwise storage and cache go to separate folders below it, so the cache can be deleted
  // alone.
  if (options_.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    const std::string base = (options_.data_dir / "webview").string();
    const std::string cache = (options_.data_dir / "webview-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data));
  g_object_unref(data);
  const std::string scheme(kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // Lets WebKit treat these pages as a secure context and permits cross-origin requests to the
  // scheme under the usual CORS rules. Both, and the handler below, belong to the context shared
  // by the windows and must be in place before the first page loads.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), on_scheme_request, this, nullptr);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    system_prefers_dark_ = dark;
  }
  return {};
}

Result<void> HostImpl::build(framework::AppBuilder builder) {
  const auto& m = options_.manifest;
  auto events = std::make_unique<plugins::EventPlugin>(*this);
  // The pointer is taken before the move, because the builder owns the plugin from the next
  // statement on.
  events_ = events.get();
  builder.plugin(std::move(events))
      .plugin(std::make_unique<plugins::WindowPlugin>(*this))
      .plugin(std::make_unique<plugins::AppPlugin>(*this, plugins::AppIdentity{m.product_name, m.version, m.identifier}))
      .plugin(std::make_unique<plugins::PathPlugin>(
          options_.folders.value_or(plugins::AppFolders::from_environment(m.identifier))))
      .plugin(std::make_unique<plugins::ResourcesPlugin>())
      .permissions(m.permissions)
      .app_command_windows({std::string(manifest::kMainWindow)});
  auto built = builder.build(executor_);
  if (!built) return tl::unexpected(built.error());
  app_ = std::move(*built);
  // Made only after the app was built; until then serve answers requests with "not found".
  assets_ = std::make_unique<AssetServer>(options_.manifest.assets, options_.manifest.security);
  return {};
}

int HostImpl::run() {
  for (const auto& def : options_.manifest.windows) {
    if (!def.create_at_startup) continue;
    auto window = std::make_unique<GtkWindowImpl>(*this, def);
    window->load(def.url);
    // Labels must be unique: emplace keeps the first window of a name, and a second is destroyed
    // at the end of its round.
    windows_.emplace(def.label, std::move(window));
  }
  // Setup runs with the startup windows in place, so it can find them by label, and before the
  // loop begins to dispatch their signals.
  if (app_) app_->run_setup();
  g_main_loop_run(loop_);
  return exit_code_;
}

void HostImpl::exit(int code) {
  // Goes through the executor so that the code is stored and the loop is stopped together, as one
  // piece of main-thread work.
  executor_->post([this, code] {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  });
}

Window* HostImpl::window(std::string_view label) {
  // An unknown label gives null. The pointer stays owned by the map, so callers must not keep it
  // beyond the host.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void HostImpl::set_app_theme(std::optional<plugins::Theme> theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Without a theme the desktop's own choice returns. If that was dark, a light theme gives FALSE
  // and a later call without one gives TRUE again. The setting belongs to the whole process, so it
  // reaches all windows at once.
  gboolean dark = system_prefers_dark_.value_or(FALSE);
  if (theme) dark = *theme == plugins::Theme::kDark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

Result<void> HostImpl::hide_window(std::string_view label) {
  auto* w = window(label);
  if (!w) return fail(plugins::HostCode::kNoWindow, fmt::format("window not found: {}", label));
  w->hide();
  return {};
}

Result<void> HostImpl::start_dragging(std::string_view label) {
  auto* w = window(label);
  if (!w) return fail(plugins::HostCode::kNoWindow, fmt::format("window not found: {}", label));
  return w->start_dragging();
}

Result<void> HostImpl::write_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail(plugins::HostCode::kWindowOp, "no clipboard");
  // The length is passed along, so the text need not end in a null byte.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Asks the clipboard manager to keep the text, which would otherwise vanish when the program
  // exits.
  gtk_clipboard_store(clipboard);
  return {};
}

Result<void> HostImpl::open_uri(std::string_view uri) {
  GError* error = nullptr;
  const std::string text(uri);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    // The message is copied out before g_clear_error frees it.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(plugins::HostCode::kLaunch, message);
  }
  return {};
}

Result<void> HostImpl::reveal_in_file_manager(const std::filesystem::path& item) {
  GError* error = nullptr;
  // Only an absolute path can become a file URI; a relative one fails here and is reported as
  // kLaunch.
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "invalid path";
    g_clear_error(&error);
    return fail(plugins::HostCode::kLaunch, message);
  }
  const std::string folder = item.parent_path().string();
  // The file manager's D-Bus interface selects the item; without one, open its folder.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const gchar* uris[] = {uri, nullptr};
    // The reply arrives after this function has returned, so the folder needs a copy of its own on
    // the heap. The callback takes ownership of it and frees it on each of its paths.
    auto* folder_copy = new std::string(folder);
    // The call does not block. A missing file manager, an error or no reply within 5000 ms leads
    // to the fallback in the callback: for "/data/a.txt" that opens "/data". The caller has its
    // success by then, so a failure there is only logged.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::string> folder_path(static_cast<std::string*>(data));
          GError* call_error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
          if (reply) {
            g_variant_unref(reply);
            return;
          }
          g_clear_error(&call_error);
          gchar* folder_uri = g_filename_to_uri(folder_path->c_str(), nullptr, nullptr);
          if (folder_uri && !g_app_info_launch_default_for_uri(folder_uri, nullptr, nullptr)) {
            QUOLM_WARN(kTarget, "reveal_item_in_dir: no file manager could show the folder");
          }
          g_free(folder_uri);
        },
        folder_copy);
    // The pending call holds its own reference to the connection.
    g_object_unref(bus);
  }
  g_free(uri);
  return {};
}

void HostImpl::deliver_event(std::string_view webview, std::string_view event, const std::string& payload_json) {
  // An event for a label without a window is dropped silently.
  for (auto& [label, window] : windows_) {
    if (window->core_view()->label() == webview) window->deliver_event(event, payload_json);
  }
}

void HostImpl::window_event(GtkWindowImpl& window, WindowEvent& event) {
  if (window_handler_) window_handler_(window, event);
}

void HostImpl::window_focus_changed(GtkWindowImpl& window, bool focused) {
  // The payload is JSON text, so the page receives a boolean. Before build there is no event
  // plugin and nothing is sent.
  if (events_) events_->emit_to_window(window.label(), kFocusEvent, focused ? "true" : "false");
}

void HostImpl::window_destroyed(GtkWindowImpl& window) {
  // The page's listeners are forgotten first, then its resources are released. They are cleared by
  // hand because a running invoke may still hold the shared core view, which would keep them
  // alive.
  if (events_) events_->forget_webview(window.core_view()->label());
  window.core_view()->resources().clear();
}

void HostImpl::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
  try {
    static_cast<HostImpl*>(self)->serve(request);
  } catch (...) {
    // A request must be finished even when serving throws, or the page would wait for it without
    // end.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "internal error");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

void HostImpl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto finish_error = [request](const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Checked against the built-in origin, not page_origin(): requests reach this handler through
  // the custom scheme only, even when a development server provides the pages.
  if (!uri || !is_app_url(uri) || !assets_) return finish_error("not found");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = assets_->serve(path ? path : "");
  if (!response) return finish_error(response.error().message.c_str());

  // WebKit reads the body after this returns; its buffer goes back to the pool when it is done.
  struct Held {
    std::string body;
    std::shared_ptr<BufferPool> pool;
  };
  const std::size_t size = response->body.size();
  // The size is read before the body is moved away. The data pointer below has to come from the
  // moved string, since a short string keeps its bytes inside the object and they change address.
  // Holding the pool as well lets a late read return its buffer after the asset server has gone.
  auto* held = new Held{std::move(response->body), assets_->buffers()};
  GBytes* bytes = g_bytes_new_with_free_func(
      held->body.data(), size,
      [](gpointer data) {
        auto* h = static_cast<Held*>(data);
        h->pool->give_back(std::move(h->body));
        delete h;
      },
      held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  if (response->csp) soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
  // The reply takes over the headers, so they are not released here. The other objects are,
  // because WebKit keeps its own references while it reads.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void HostImpl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(manifest::kProductName).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* HostImpl::on_automation_create_view(WebKitAutomationSession*, gpointer self) noexcept {
  auto* host = static_cast<HostImpl*>(self);
  // A test session gets the existing main window instead of a new one; the cast holds because the
  // map contains only GtkWindowImpl objects. Its view was built with the automation flag, which
  // WebKit requires here. It is shown first, as it may have started hidden.
  auto* w = static_cast<GtkWindowImpl*>(host->window(manifest::kMainWindow));
  if (!w) return nullptr;
  w->show();
  return w->view();
}

}  // namespace

Result<std::unique_ptr<GtkHost>> GtkHost::create(HostOptions options) {
  auto host = std::make_unique<HostImpl>(std::move(options));
  // Set-up that can fail lives in init, since a constructor has no result to return. On failure
  // the host is destroyed here, and its destructor copes with members that were never made.
  if (auto r = host->init(); !r) return tl::unexpected(r.error());
  return std::unique_ptr<GtkHost>(std::move(host));
}

}  // namespace quolm::host
