/*
 * Checks the fixed data the application is built from: the permission table, the main window, the
 * bundle manifest, the version parser and the content security policy header. Each test builds its
 * own table or manifest, so there is no shared state and the order of tests does not matter. The
 * permission tests look at the raw entries first and then ask admit() the way a caller would, with
 * a key of the form plugin:name|command. Expected counts and lists are exact, so adding or
 * removing a permission, scope or icon means changing the numbers here as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "manifest/manifest.hpp"
#include "manifest/permissions.hpp"

namespace quolm::manifest {
namespace {

// The four hosts are all different, so the scope test can tell which of them ended up in which URL
// pattern.
framework::PermissionTable table() { return main_window_permissions(ProviderHosts{"web.test", "acct.test", "blog.test", "api.test"}); }

TEST(PermissionTable, GrantsExactlyTheResolvedCommandsOfWindowMain) {
  const auto t = table();
  EXPECT_EQ(t.entries.size(), 141u);
  std::map<std::string, int> per_plugin;
  for (const auto& [key, entry] : t.entries) {
    // Has to hold before the next line, which cuts off seven characters, the length of "plugin:".
    // For plugin:fs|mkdir the bar is at index 9, so 9 - 7 = 2 characters are taken and the plugin
    // is fs.
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    per_plugin[key.substr(7, key.find('|') - 7)]++;
    EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(entry.webviews.empty()) << key;
    EXPECT_TRUE(entry.local_only) << key;
  }
  // These counts add up to the 141 entries expected above. Comparing whole maps also catches a
  // plugin that is missing or was not meant to be there.
  const std::map<std::string, int> want = {{"app", 9},   {"clipboard-manager", 1}, {"event", 4},     {"fs", 14},
                                           {"http", 4},  {"image", 5},             {"log", 1},       {"menu", 22},
                                           {"opener", 2}, {"os", 7},               {"path", 8},      {"positioner", 3},
                                           {"resources", 1}, {"store", 14},        {"tray", 12},     {"webview", 4},
                                           {"window", 30}};
  EXPECT_EQ(per_plugin, want);
}

// A command without an entry is refused, and an entry alone is not enough: the last two rows ask
// for plugin:http|fetch, which the first row admits, once from another window and once from a
// caller that is not local, and both are refused.
TEST(PermissionTable, AdmitsAndRefusesTheCommandsTheInterfaceTouches) {
  const auto t = table();
  auto main_view = std::make_shared<framework::Webview>("main", "main");
  auto other_view = std::make_shared<framework::Webview>("settings", "settings");
  struct Case {
    std::string key;
    std::shared_ptr<framework::Webview> view;
    bool local;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"plugin:http|fetch", main_view, true, true},
      {"plugin:http|fetch_send", main_view, true, true},
      {"plugin:http|fetch_read_body", main_view, true, true},
      {"plugin:http|fetch_cancel", main_view, true, true},
      {"plugin:http|fetch_cancel_body", main_view, true, false},
      {"plugin:window|hide", main_view, true, true},
      {"plugin:window|start_dragging", main_view, true, true},
      {"plugin:window|set_size", main_view, true, false},
      {"plugin:window|close", main_view, true, false},
      {"plugin:window|set_always_on_top", main_view, true, false},
      {"plugin:os|hostname", main_view, true, false},
      {"plugin:os|platform", main_view, true, true},
      {"plugin:fs|mkdir", main_view, true, false},
      {"plugin:fs|write_text_file", main_view, true, false},
      {"plugin:fs|read_text_file_lines", main_view, true, true},
      {"plugin:app|set_app_theme", main_view, true, true},
      {"plugin:clipboard-manager|write_text", main_view, true, true},
      {"plugin:clipboard-manager|read_text", main_view, true, false},
      {"plugin:http|fetch", other_view, true, false},
      {"plugin:http|fetch", main_view, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto bar = c.key.find('|');
    const auto plugin = c.key.substr(7, bar - 7);
    EXPECT_EQ(t.admit(c.key, plugin, framework::Caller{c.view, true, c.local}).has_value(), c.admitted);
  }
}

// Scopes come in two kinds. The opener and http limits belong to single commands and arrive in
// command, while the fs paths hold for the whole plugin and arrive in global, with command left
// null.
TEST(PermissionTable, ScopesTravelWithTheirCommands) {
  const auto t = table();
  auto view = std::make_shared<framework::Webview>("main", "main");
  const framework::Caller caller{view, true, true};
  auto opener = t.admit("plugin:opener|open_url", "opener", caller);
  ASSERT_TRUE(opener && opener->command);
  std::vector<std::string> urls;
  for (const auto& v : opener->command->allow) urls.push_back(v.at("url"));
  EXPECT_EQ(urls, (std::vector<std::string>{"https://web.test/privacy", "https://web.test/legal/eula",
                                            "https://acct.test/*", "https://blog.test/*"}));
  EXPECT_TRUE(opener->command->deny.empty());
  for (const char* key : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                          "plugin:http|fetch_cancel"}) {
    SCOPED_TRACE(key);
    auto s = t.admit(key, "http", caller);
    ASSERT_TRUE(s && s->command);
    ASSERT_EQ(s->command->allow.size(), 1u);
    // Compares the whole object, so an additional member next to url would fail too.
    EXPECT_EQ(s->command->allow[0], (nlohmann::json{{"url", "https://api.test/*"}}));
  }
  auto fs = t.admit("plugin:fs|read_text_file_lines", "fs", caller);
  ASSERT_TRUE(fs && fs->global);
  EXPECT_EQ(fs->command, nullptr);
  std::vector<std::string> paths;
  for (const auto& v : fs->global->allow) paths.push_back(v.at("path"));
  // Each base directory is listed twice, once for itself and once with a pattern for what lies
  // under it. The vectors are compared in order, so the order of the table counts.
  EXPECT_EQ(paths, (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                             "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  // Five are the open_url command and the four fetch commands checked above, and the one global
  // scope is that of fs; a further scope would fail here.
  EXPECT_EQ(t.command_scopes.size(), 5u);
  EXPECT_EQ(t.global_scopes.size(), 1u);
}

TEST(Manifest, WindowMainIsTheHiddenFramelessPopup) {
  const auto w = main_window_definition();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "QuolmVPN");
  // Contains the version number as text, so a new version has to be changed here as well as in the
  // identity test below.
  EXPECT_EQ(w.user_agent, "QuolmVPN-Windows-3.2.0");
  EXPECT_EQ(w.width, 340);
  EXPECT_EQ(w.height, 620);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_FALSE(w.minimizable);
  EXPECT_TRUE(w.closable);
  // Must be unset, which is not the same as being set to false.
  EXPECT_FALSE(w.devtools.has_value());
}

TEST(Manifest, IdentityAndPackage) {
  const AssetTable empty{};
  const auto m = build_application_manifest(empty);
  EXPECT_EQ(m.product_name, "QuolmVPN");
  EXPECT_EQ(m.version, "3.2.0");
  EXPECT_EQ(m.identifier, "com.halvorn.QuolmVPN");
  EXPECT_EQ(m.package.version, (SemVer{3, 2, 0}));
  EXPECT_EQ(m.package.authors, "you");
  EXPECT_EQ(m.package.description, "QuolmVPN App");
  ASSERT_NE(m.window("main"), nullptr);
  EXPECT_EQ(m.window("other"), nullptr);
  // The same count as for the table built with test hosts: the hosts change the scopes, not the
  // number of entries.
  EXPECT_EQ(m.permissions.entries.size(), 141u);
}

// The packaging inputs the manifest names are files of the tree, each of the kind and size it
// claims (a PNG's width and height sit at bytes 16-23).
TEST(Manifest, BundleIconsAreFilesOfTheTree) {
  const AssetTable empty{};
  const auto m = build_application_manifest(empty);
  struct Icon {
    std::string path;
    std::string magic;
    std::uint32_t png_size;  // 0: not a PNG
  };
  // The @2x icon is named for 128 but holds 256 pixels a side. The ico magic is given with its
  // length because it begins with a zero byte; without the 4 the string would end up empty and
  // match any file.
  const std::vector<Icon> want = {{"icons/32x32.png", "\x89PNG", 32},
                                  {"icons/128x128.png", "\x89PNG", 128},
                                  {"icons/128x128@2x.png", "\x89PNG", 256},
                                  {"icons/icon.icns", "icns", 0},
                                  {"icons/windows/icon.ico", std::string("\0\0\1\0", 4), 0}};
  // Stops before the loop, which indexes both lists with the same i.
  ASSERT_EQ(m.bundle_icons.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(m.bundle_icons[i], want[i].path);
    std::ifstream in(std::filesystem::path(QUOLM_SOURCE_DIR) / m.bundle_icons[i], std::ios::binary);
    ASSERT_TRUE(in) << "missing";
    const std::string head(std::istreambuf_iterator<char>(in), {});
    // The last size field read below covers bytes 20 to 23, so 24 bytes are the least that is
    // needed.
    ASSERT_GE(head.size(), 24u);
    EXPECT_EQ(head.substr(0, want[i].magic.size()), want[i].magic);
    if (want[i].png_size == 0) continue;
    // Reads four bytes with the highest first: 00 00 01 00 gives 256. The cast to unsigned char
    // matters where char is signed: the byte 0x80 of a 128 pixel icon would otherwise turn
    // negative and fill the upper bits with ones.
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(head[at + k]);
      return v;
    };
    EXPECT_EQ(be32(16), want[i].png_size);
    EXPECT_EQ(be32(20), want[i].png_size);
  }
}

// A version is exactly three numbers joined by dots. A lone 0 is accepted, but a leading zero as
// in 03 is not, and an empty part, a fourth part or a letter gives nullopt instead of a partial
// result.
TEST(Manifest, SemverReadsOnlyPlainVersions) {
  struct Case {
    const char* text;
    std::optional<SemVer> want;
  };
  const std::vector<Case> cases = {
      {"3.2.0", SemVer{3, 2, 0}}, {"0.0.0", SemVer{0, 0, 0}}, {"10.20.30", SemVer{10, 20, 30}},
      {"3.2", std::nullopt},      {"3.2.0.1", std::nullopt},  {"03.2.0", std::nullopt},
      {"3.2.x", std::nullopt},    {"", std::nullopt},         {"3..0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_semver(c.text), c.want);
  }
}

// Script hashes are appended to script-src in the order given. The style hash is passed in but
// must not appear: browsers ignore 'unsafe-inline' once a hash stands in the same directive, so
// adding it would block the inline styles the policy allows.
TEST(ContentSecurityPolicy, HashesGoToScriptSrcAndStyleSrcStaysAsWritten) {
  const auto policy = security_policy();
  const HashEntry scripts[] = {{HashKind::kScript, "'sha256-AAA='"}, {HashKind::kScript, "'sha256-BBB='"}};
  const HashEntry inline_style[] = {{HashKind::kStyle, "'sha256-STYLE='"}};
  const std::string header = csp_header(policy, scripts, inline_style);
  EXPECT_EQ(header,
            "base-uri 'self'; connect-src 'self' ipc: http://ipc.localhost; default-src 'self'; font-src 'self' data:; "
            "form-action 'none'; frame-src 'none'; img-src 'self' data: asset: https://asset.localhost; object-src "
            "'none'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(policy.csp.size(), 10u);
}

}  // namespace
}  // namespace quolm::manifest
