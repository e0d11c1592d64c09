/*
 * Exercises the plugins through the same command path a page uses, with a fake host in place of a
 * desktop. A command goes through the application's permission check to its plugin, the executor
 * is drained, and the answer is compared as a small JSON object. Effects are checked where they
 * land: files in a temporary folder, the web view's resource table, or the list of calls recorded
 * by the fake host. That list grows until cleared, so tests empty it before the step they measure.
 * A new harness per test keeps folders, resource ids and listeners apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "framework/plugins/app_plugin.hpp"
#include "framework/plugins/desktop_plugins.hpp"
#include "framework/plugins/event_plugin.hpp"
#include "framework/plugins/file_plugins.hpp"
#include "framework/plugins/store_plugin.hpp"
#include "framework/plugins/window_plugin.hpp"
#include "manifest/permissions.hpp"
#include "tests/fakes/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::plugins {
namespace {

namespace fs = std::filesystem;

using quolm::testing::FakeHost;

// Member order matters. Initialisation follows declaration, so `temp` must come before `root` and
// `root` before `folders`. Destruction runs backwards, so the application and its plugins go
// before the host they call into, and the temporary folder goes last.
struct Harness {
  quolm::testing::TempDir temp;
  fs::path root = temp.path();
  // Two of the folders are the same "data" path, and the log folder lies inside it. A listing of
  // the data folder therefore includes "logs".
  AppFolders folders{root / "config", root / "data", root / "data", root / "cache", root / "data/logs"};
  FakeHost host;
  std::shared_ptr<framework::LoopExecutor> main = std::make_shared<framework::LoopExecutor>();
  std::unique_ptr<framework::App> app;
  std::shared_ptr<framework::Webview> view = std::make_shared<framework::Webview>("main", "main");

  Harness() {
    // Creates the data folder too, as the parent of the log folder. The config and cache folders
    // are not made.
    fs::create_directories(folders.log);
    framework::AppBuilder builder;
    builder.plugin(std::make_unique<EventPlugin>(host))
        .plugin(std::make_unique<WindowPlugin>(host))
        .plugin(std::make_unique<AppPlugin>(host, AppIdentity{"QuolmVPN", "3.2.0", "com.halvorn.QuolmVPN"}))
        .plugin(std::make_unique<PathPlugin>(folders))
        .plugin(std::make_unique<ResourcesPlugin>())
        .plugin(std::make_unique<FsPlugin>(folders))
        .plugin(std::make_unique<OsPlugin>())
        .plugin(std::make_unique<StorePlugin>(folders.data))
        .plugin(std::make_unique<OpenerPlugin>(host))
        .plugin(std::make_unique<ClipboardPlugin>(host))
        .permissions(manifest::main_window_permissions({"web.test", "acct.test", "blog.test", "api.test"}));
    app = std::move(*builder.build(main));
  }
  // The settled answer as the page sees it: {"ok": bool, "value": ...}.
  nlohmann::json call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    // Answers are collected in a vector rather than a single slot, so a command that answers twice
    // is caught as well as one that doesn't answer.
    std::vector<framework::InvokeResponse> answers;
    app->handle_invoke(app->make_invoke(std::move(command), std::move(args), framework::Caller{view, true, true},
                                        [&](framework::InvokeResponse r) { answers.push_back(std::move(r)); }));
    // Work that a command has queued on the main executor runs here; without this an answer given
    // later would look missing.
    main->run_pending();
    EXPECT_EQ(answers.size(), 1u);
    // Null equals neither an ok nor an err object, so the caller's comparison fails without
    // indexing an empty vector.
    if (answers.empty()) return nullptr;
    return {{"ok", answers[0].ok}, {"value", nlohmann::json::parse(answers[0].json)}};
  }
  // A braced list passed here becomes JSON: {nullptr, false} is the array [null, false], while
  // {{"value", "dark"}} is an object with one key.
  nlohmann::json ok(nlohmann::json value) { return {{"ok", true}, {"value", std::move(value)}}; }
  nlohmann::json err(std::string text) { return {{"ok", false}, {"value", std::move(text)}}; }
};

TEST(StorePlugin, KeepsTheSettingsFileInTheDataFolder) {
  Harness h;
  auto rid = h.call("plugin:store|load", {{"path", "configuration.json"}, {"options", {{"autoSave", 100}}}});
  ASSERT_TRUE(rid["ok"]);
  const auto id = rid["value"];
  // A get answers with a pair: the value and whether the key exists. The flag separates a missing
  // key from one that holds null.
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", id}, {"key", "Theme"}}), h.ok({nullptr, false}));
  EXPECT_EQ(h.call("plugin:store|set", {{"rid", id}, {"key", "Theme"}, {"value", {{"value", "dark"}}}}), h.ok(nullptr));
  EXPECT_EQ(h.call("plugin:store|set", {{"rid", id}, {"key", "FloatingWindow"}, {"value", {{"value", true}}}}),
            h.ok(nullptr));
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", id}, {"key", "Theme"}}), h.ok({{{"value", "dark"}}, true}));
  EXPECT_EQ(h.call("plugin:store|has", {{"rid", id}, {"key", "FloatingWindow"}}), h.ok(true));
  EXPECT_EQ(h.call("plugin:store|length", {{"rid", id}}), h.ok(2));
  // The keys are expected in alphabetical order, although "Theme" was set first.
  EXPECT_EQ(h.call("plugin:store|keys", {{"rid", id}}), h.ok({"FloatingWindow", "Theme"}));

  // Written at once, whole, and nothing else left in the folder.
  const auto file = h.folders.data / "configuration.json";
  std::ifstream in(file);
  EXPECT_EQ(nlohmann::json::parse(in), (nlohmann::json{{"Theme", {{"value", "dark"}}}, {"FloatingWindow", {{"value", true}}}}));
  EXPECT_EQ(std::distance(fs::directory_iterator(h.folders.data), fs::directory_iterator()), 2);  // file + logs
  // Masking with perms::all compares the complete mode, so access for the group or others fails
  // the test: exactly 0600 is accepted.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The shell's native reader sees the same store; a fresh collection reads the file.
  auto shared = h.app->try_state<StoreCollection>();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->find("configuration.json")->get("Theme"), (nlohmann::json{{"value", "dark"}}));
  // A second collection has no memory of the first, so the value it finds must have come from the
  // file.
  StoreCollection fresh(h.folders.data);
  EXPECT_EQ((*fresh.load("configuration.json"))->get("FloatingWindow"), (nlohmann::json{{"value", true}}));

  // Delete reports whether the key was there, so repeating it gives false and not an error.
  EXPECT_EQ(h.call("plugin:store|delete", {{"rid", id}, {"key", "Theme"}}), h.ok(true));
  EXPECT_EQ(h.call("plugin:store|delete", {{"rid", id}, {"key", "Theme"}}), h.ok(false));
  // "FloatingWindow" was still stored at this point. This store was loaded without defaults, so a
  // reset leaves it empty.
  EXPECT_EQ(h.call("plugin:store|reset", {{"rid", id}}), h.ok(nullptr));
  EXPECT_EQ(h.call("plugin:store|entries", {{"rid", id}}), h.ok(nlohmann::json::array()));
  EXPECT_EQ(h.call("plugin:resources|close", {{"rid", id}}), h.ok(nullptr));
  // Closing frees the id, and later commands that use it get an error naming it.
  EXPECT_EQ(h.call("plugin:store|length", {{"rid", id}}), h.err(fmt::format("The resource id {} is invalid.", id.get<std::uint32_t>())));
}

TEST(StorePlugin, PathsStayInsideTheFolderAndBadFilesAreErrors) {
  Harness h;
  // "a/../../b.json" starts inside the folder but resolves to one level above it. The empty path
  // and "sub/" name no file. The error repeats the path exactly as given.
  for (const char* path : {"../escape.json", "/etc/passwd", "a/../../b.json", "", "sub/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(h.call("plugin:store|load", {{"path", path}}), h.err(fmt::format("invalid store path: {}", path)));
  }
  // Asking for a store that isn't open is no error: the answer is null and nothing gets loaded.
  EXPECT_EQ(h.call("plugin:store|get_store", {{"path", "never-opened.json"}}), h.ok(nullptr));
  {
    // The unnamed stream is destroyed at the end of the statement, so its text is flushed and the
    // file closed before the load reads it.
    std::ofstream(h.folders.data / "broken.json") << "{\"Theme\": ";
  }
  auto broken = h.call("plugin:store|load", {{"path", "broken.json"}});
  EXPECT_FALSE(broken["ok"]);
  EXPECT_TRUE(broken["value"].get<std::string>().starts_with("failed to deserialize store")) << broken;
  {
    // Ten thousand nested arrays with matching brackets are well-formed JSON; the load still has
    // to come back with an error answer.
    std::ofstream(h.folders.data / "deep.json") << std::string(10000, '[') << std::string(10000, ']');
  }
  EXPECT_FALSE(h.call("plugin:store|load", {{"path", "deep.json"}})["ok"]);
  // Without automatic saving nothing reaches the disk before save.
  auto id = h.call("plugin:store|load", {{"path", "manual.json"}, {"options", {{"autoSave", false}}}})["value"];
  h.call("plugin:store|set", {{"rid", id}, {"key", "k"}, {"value", 1}});
  EXPECT_FALSE(fs::exists(h.folders.data / "manual.json"));
  EXPECT_EQ(h.call("plugin:store|save", {{"rid", id}}), h.ok(nullptr));
  EXPECT_TRUE(fs::exists(h.folders.data / "manual.json"));
}

// The interface opens the settings file for every operation it makes: the web view's table
// must not grow with them, and a closed entry must not come back.
TEST(StorePlugin, ReopeningTheFileAddsNoEntryPerOperation) {
  Harness h;
  const nlohmann::json load = {{"path", "configuration.json"},
                               {"options", {{"autoSave", true}, {"defaults", nlohmann::json::object()}}}};
  const auto first = h.call("plugin:store|load", load)["value"];
  // Measured after the first load, so the baseline already counts this store's entry.
  const std::size_t size = h.view->resources().size();
  for (int i = 0; i < 1000; ++i) {
    // Odd rounds load and write, even rounds use get_store and read, so both ways of opening must
    // return the same id. Round 0 reads before anything is set, which is why only "ok" is checked
    // there.
    const auto rid = h.call(i % 2 ? "plugin:store|load" : "plugin:store|get_store",
                            i % 2 ? load : nlohmann::json{{"path", "configuration.json"}})["value"];
    ASSERT_EQ(rid, first);
    if (i % 2) {
      ASSERT_EQ(h.call("plugin:store|set", {{"rid", rid}, {"key", "Theme"}, {"value", {{"value", "dark"}}}}),
                h.ok(nullptr));
    } else {
      ASSERT_EQ(h.call("plugin:store|get", {{"rid", rid}, {"key", "Theme"}})["ok"], true);
    }
  }
  EXPECT_EQ(h.view->resources().size(), size);

  // Another store gets an entry of its own; a closed entry is replaced by a fresh one.
  const auto other = h.call("plugin:store|load", {{"path", "other.json"}})["value"];
  EXPECT_NE(other, first);
  // The table holds `size` + 1 entries with the other store open; closing the first brings it to
  // `size`, and loading again makes it `size` + 1. The fresh entry has a new id, so an old id kept
  // by the page can't reach it.
  EXPECT_EQ(h.call("plugin:resources|close", {{"rid", first}}), h.ok(nullptr));
  const auto again = h.call("plugin:store|load", load)["value"];
  EXPECT_NE(again, first);
  // Closing the entry dropped only the handle: the stored value is still there when the file is
  // opened again.
  EXPECT_EQ(h.call("plugin:store|get", {{"rid", again}, {"key", "Theme"}}), h.ok({{{"value", "dark"}}, true}));
  EXPECT_EQ(h.view->resources().size(), size + 1);
}

// A settings file that cannot be read is an error of one line, and it stays as it was.
TEST(StorePlugin, CorruptSettingsFileIsOneLineErrorAndKept) {
  Harness h;
  // The text breaks off inside "true" and contains a line break, so a message quoting it unchanged
  // would take two lines.
  const std::string corrupt = "{\"Theme\": {\"value\": \"dark\"},\n \"FloatingWindow\": tru";
  std::ofstream(h.folders.data / "configuration.json") << corrupt;
  // The second attempt shows that the first failure left nothing behind that could be returned as
  // an open store.
  for (int i = 0; i < 2; ++i) {
    auto answer = h.call("plugin:store|load", {{"path", "configuration.json"}});
    ASSERT_FALSE(answer["ok"]);
    const auto text = answer["value"].get<std::string>();
    EXPECT_TRUE(text.starts_with("failed to deserialize store ")) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
  std::ifstream in(h.folders.data / "configuration.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), corrupt);
  // A failed load must not leave an entry in the web view's table.
  EXPECT_EQ(h.view->resources().size(), 0u);
}

TEST(FsPlugin, ReadsTheLogFolderLineByLineAndNothingElse) {
  Harness h;
  const auto log = h.folders.log / "QuolmVPN.log";
  {
    std::ofstream out(log);
    for (int i = 1; i <= 1200; ++i) out << "line " << i << (i % 2 ? "\r\n" : "\n");
  }
  auto folder = h.call("plugin:path|resolve_directory", {{"directory", "AppLog"}});
  EXPECT_EQ(folder, h.ok(h.folders.log.string()));
  auto rid = h.call("plugin:fs|read_text_file_lines", {{"path", folder["value"].get<std::string>() + "/QuolmVPN.log"}});
  ASSERT_TRUE(rid["ok"]) << rid;
  auto first = h.call("plugin:fs|read_text_file_lines_next", {{"rid", rid["value"]}});
  ASSERT_TRUE(first["ok"]);
  EXPECT_EQ(first["value"]["lines"].size(), 1000u);
  EXPECT_EQ(first["value"]["lines"][0], "line 1");
  EXPECT_EQ(first["value"]["done"], false);
  auto second = h.call("plugin:fs|read_text_file_lines_next", {{"rid", rid["value"]}});
  EXPECT_EQ(second["value"]["lines"].size(), 200u);
  EXPECT_EQ(second["value"]["lines"][199], "line 1200");
  EXPECT_EQ(second["value"]["done"], true);
  // The batch marked done was the last: another read with the same id is an error, not an empty
  // batch.
  EXPECT_FALSE(h.call("plugin:fs|read_text_file_lines_next", {{"rid", rid["value"]}})["ok"]);

  // A missing file directly in the log folder passes the path check, so the system's own error
  // comes through instead of "forbidden path".
  auto missing = h.call("plugin:fs|read_text_file_lines", {{"path", (h.folders.log / "absent.log").string()}});
  EXPECT_FALSE(missing["ok"]);
  EXPECT_NE(missing["value"].get<std::string>().find("No such file or directory"), std::string::npos);

  fs::create_directories(h.folders.log / "sub");
  std::ofstream(h.folders.log / "sub" / "deep.log") << "x\n";
  // The files outside the scope really exist, so their refusal can't be mistaken for a missing
  // file.
  std::ofstream(h.root / "outside.log") << "x\n";
  // A file one folder below the log folder is refused as well, so being somewhere underneath isn't
  // enough. The path with two ".." steps leads from data/logs back to the root, where outside.log
  // lies. A bare file name is refused because it isn't absolute.
  for (const std::string& path : {(h.folders.log / "sub" / "deep.log").string(), (h.root / "outside.log").string(),
                                 h.folders.log.string() + "/../../outside.log", std::string("QuolmVPN.log"),
                                 std::string("/etc/passwd")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(h.call("plugin:fs|read_text_file_lines", {{"path", path}}), h.err("forbidden path: " + path));
  }
  // Writing fails at the permission check, before any path is looked at, even though the log file
  // itself is readable.
  EXPECT_EQ(h.call("plugin:fs|write_text_file", {{"path", log.string()}}),
            h.err("Command plugin:fs|write_text_file not allowed by ACL"));
}

TEST(OpenerPlugin, OpensOnlyTheProviderPagesInItsScope) {
  Harness h;
  struct Case {
    std::string url;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://web.test/privacy", true},
      {"https://web.test/legal/eula", true},
      {"https://web.test/pricing", false},
      {"https://web.test/privacy/more", false},
      {"https://acct.test/", true},
      {"https://acct.test/any/page?x=1", true},
      {"https://blog.test/post", true},
      {"http://acct.test/", false},
      {"https://acct.test.evil.example/", false},
      {"https://acct.test@evil.example/", false},
      {"https://acct.test/\\@evil.example", false},
      {"https://acct.test/ x", false},
      {"mailto:someone@acct.test", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    h.host.calls.clear();
    auto answer = h.call("plugin:opener|open_url", {{"url", c.url}});
    EXPECT_EQ(answer, c.opened ? h.ok(nullptr) : h.err("Not allowed to open url " + c.url));
    // The recorded calls matter as much as the answer: a refused address must not reach the host
    // at all.
    EXPECT_EQ(h.host.calls, c.opened ? std::vector<std::string>{"open " + c.url} : std::vector<std::string>{});
  }
  // The address is in scope, but naming a program to open it with is enough for a refusal.
  EXPECT_EQ(h.call("plugin:opener|open_url", {{"url", "https://acct.test/"}, {"with", "xterm"}}),
            h.err("Not allowed to open url https://acct.test/"));
  h.host.calls.clear();
  const auto log = (h.folders.log / "QuolmVPN.log").string();
  EXPECT_EQ(h.call("plugin:opener|reveal_item_in_dir", {{"path", log}}), h.ok(nullptr));
  EXPECT_EQ(h.call("plugin:opener|reveal_item_in_dir", {{"path", "relative"}}), h.err("path not allowed: relative"));
  // One recorded call for two commands shows that the relative path was turned down before the
  // host was asked.
  EXPECT_EQ(h.host.calls, std::vector<std::string>{"reveal " + log});
}

TEST(DesktopPlugins, WindowAppOsAndClipboardCommands) {
  Harness h;
  struct Case {
    std::string command;
    nlohmann::json args;
    nlohmann::json want;
    std::vector<std::string> calls;
  };
  // Hide acts on the calling window whatever label is passed: "other" still hides "main". A theme
  // of null and an absent theme both mean the system theme, while an unknown name is an error. For
  // start_dragging the host is asked first and the failure is reported afterwards, so that case
  // expects a call and an error together.
  const std::vector<Case> cases = {
      {"plugin:window|hide", {{"label", "other"}}, h.ok(nullptr), {"hide main"}},
      {"plugin:window|start_dragging", {}, h.err("no pointer button is down on the window"), {"drag main"}},
      {"plugin:app|set_app_theme", {{"theme", "dark"}}, h.ok(nullptr), {"theme dark"}},
      {"plugin:app|set_app_theme", {{"theme", "light"}}, h.ok(nullptr), {"theme light"}},
      {"plugin:app|set_app_theme", {{"theme", nullptr}}, h.ok(nullptr), {"theme system"}},
      {"plugin:app|set_app_theme", {}, h.ok(nullptr), {"theme system"}},
      {"plugin:app|set_app_theme", {{"theme", "sepia"}},
       h.err("invalid args `theme` for command `set_app_theme`: unknown variant `sepia`, expected `light` or `dark`"), {}},
      {"plugin:app|version", {}, h.ok("3.2.0"), {}},
      {"plugin:app|identifier", {}, h.ok("com.halvorn.QuolmVPN"), {}},
      {"plugin:os|platform", {}, h.ok("windows"), {}},
      {"plugin:os|hostname", {}, h.err("Command plugin:os|hostname not allowed by ACL"), {}},
      {"plugin:clipboard-manager|write_text", {{"text", "pubkey="}}, h.ok(nullptr), {"clipboard pubkey="}},
      {"plugin:clipboard-manager|write_text", {{"text", 5}},
       h.err("invalid args `text` for command `write_text`: invalid type: integer `5`, expected a string"), {}},
      {"plugin:path|resolve_directory", {{"directory", "AppLog"}, {"path", "../x"}}, h.err("path not allowed: ../x"), {}},
      {"plugin:path|resolve_directory", {{"directory", "Home"}}, h.err("unknown base directory: Home"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    // Cleared per case, because the list is compared whole and an empty expectation means that the
    // host wasn't touched.
    h.host.calls.clear();
    EXPECT_EQ(h.call(c.command, c.args), c.want);
    EXPECT_EQ(h.host.calls, c.calls);
  }
}

TEST(EventPlugin, DeliversToListeningPagesOnly) {
  Harness h;
  auto id = h.call("plugin:event|listen", {{"event", "kill-switch-status"}});
  ASSERT_TRUE(id["ok"]);
  // Drops whatever the listen command may have recorded, so that only deliveries are compared.
  h.host.calls.clear();
  ASSERT_TRUE(h.app->emit("kill-switch-status", true));
  // No page listens for this one: the emit succeeds, but no call for it may appear on the host.
  ASSERT_TRUE(h.app->emit("tunnel-status", false));
  // Deliveries queued on the executor happen here. In the last check this also makes the empty
  // list meaningful, since nothing can still be waiting.
  h.main->run_pending();
  EXPECT_EQ(h.host.calls, std::vector<std::string>{"event main kill-switch-status true"});

  std::vector<std::string> native;
  // The opposite direction: a page emits through the plugin and a native listener receives the
  // payload as JSON text, so the boolean arrives as the string "true".
  h.app->listen("floating-window-changed", [&](const std::string& payload) { native.push_back(payload); });
  h.call("plugin:event|emit", {{"event", "floating-window-changed"}, {"payload", true}});
  EXPECT_EQ(native, std::vector<std::string>{"true"});

  // Unlisten takes the event name together with the id that listen returned. The same emit that
  // was delivered before must now produce no call.
  EXPECT_EQ(h.call("plugin:event|unlisten", {{"event", "kill-switch-status"}, {"eventId", id["value"]}}), h.ok(nullptr));
  h.host.calls.clear();
  ASSERT_TRUE(h.app->emit("kill-switch-status", false));
  h.main->run_pending();
  EXPECT_TRUE(h.host.calls.empty());
}

}  // namespace
}  // namespace quolm::plugins
