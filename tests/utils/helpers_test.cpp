/*
 * Checks the log and host helpers from the inside out: first the functions that split log text,
 * read and copy the log and choose an address, then the commands built on them, run through a
 * CommandHarness. Callables can take the place of the clock, the log path and the resolver, which
 * keeps file names and answers fixed. Error texts are checked too, since the commands hand them to
 * the caller as JSON strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/ipc/wireguard_ipc/support/command_harness.hpp"
#include "src/utils/helpers.hpp"
#include "tests/support/temp_dir.hpp"

namespace quolm::utils {
namespace {

using testing::CommandHarness;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

using quolm::testing::TempDir;

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(NewestLines, SplitsTrimsAndOrdersNewestFirst) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  // A line ends at LF, and a CR directly before that LF goes with it; a CR anywhere else is
  // content, so 'two\r' at the end of the text keeps its own. Lines of nothing but white space are
  // dropped, while the others come back untrimmed.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"only blank lines", "\n  \n\t\r\n\n", {}},
      {"final line without LF", "a\nb", {"b", "a"}},
      {"final LF adds no line", "a\nb\n", {"b", "a"}},
      {"CRLF", "one\r\ntwo\r\n", {"two", "one"}},
      {"CR kept where no LF follows", "one\r\ntwo\r", {"two\r", "one"}},
      {"lone CR inside a line", "a\rb\n", {"a\rb"}},
      {"blanks around text are kept", "  x  \n", {"  x  "}},
      {"Unicode white space is blank", "\u3000\u00a0\u2028\nkept\n", {"kept"}},
      {"a non-breaking zero width is not white space", "\u200b\n", {"\u200b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newest_lines(c.text), c.want);
  }
}

TEST(NewestLines, KeepsTheNewestFiveHundred) {
  // Of 1000 lines the last 500 remain, so the list runs from 1000 down to 501.
  const auto lines = newest_lines(numbered_lines(1000));
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "line 1000");
  EXPECT_EQ(lines.back(), "line 501");
  // Blank lines do not count against the limit.
  std::string sparse;
  // Each text line is followed by an empty one and one holding a space. The newest 500 of the 600
  // texts are l600 down to l101; counting blanks first would leave far fewer.
  for (int i = 1; i <= 600; ++i) sparse += "l" + std::to_string(i) + "\n\n \n";
  const auto kept = newest_lines(sparse);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.back(), "l101");
}

TEST(ReadServiceLog, MissingFileIsEmptyAndBadContentFails) {
  TempDir dir;
  auto missing = read_service_log(dir.path() / "service.log");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // Byte E9 opens a three-byte UTF-8 sequence, but a newline follows it. The read has to fail as a
  // whole here, not replace the byte as lossy_utf8() does.
  auto latin1 = read_service_log(dir.write("latin1.log", "caf\xe9\n"));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message, "failed to read service log: stream did not contain valid UTF-8");

  // A folder exists, so it must not pass for a missing log and give an empty list. The rest of the
  // message is left open; only the prefix is fixed.
  auto folder = read_service_log(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message, ::testing::StartsWith("failed to read service log: "));

  auto ok = read_service_log(dir.write("ok.log", "first\r\n\r\nsecond \xe2\x9c\x93\r\n"));
  ASSERT_TRUE(ok);
  EXPECT_THAT(*ok, ElementsAre("second \xe2\x9c\x93", "first"));
}

TEST(ServiceLogPath, FollowsProgramDataOrItsDefault) {
  EXPECT_EQ(program_data_service_log(std::nullopt), "C:\\ProgramData\\QuolmVPN\\service.log");
  EXPECT_EQ(program_data_service_log("D:\\Data"), "D:\\Data\\QuolmVPN\\service.log");
  // The root already ends in a backslash, so no second one may be added.
  EXPECT_EQ(program_data_service_log("D:\\"), "D:\\QuolmVPN\\service.log");
  // The Linux test build reads the folder from the environment.
  ::setenv("QUOLM_TEST_SERVICE_LOG_DIR", "/tmp/quolm-log-dir", 1);
  EXPECT_EQ(service_log_path(), fs::path("/tmp/quolm-log-dir/service.log"));
}

TEST(CopyServiceLog, CopiesUnderTheExportNameOfTheSecond) {
  TempDir dir;
  const auto source = dir.write("service.log", "hello\n");
  // The extra 999 ms show that the name takes whole seconds, rounded down: 1700000000, not
  // 1700000001.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(999);
  // Neither 'app' nor 'logs' exists yet, so the copy has to create both levels.
  const auto target = dir.path() / "app" / "logs";
  auto copied = copy_service_log(source, target, [&] { return at; });
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, (target / "QuolmVPN-Service-1700000000.log").string());
  std::ifstream in(*copied);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello\n");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The same second replaces the earlier copy.
  dir.write("service.log", "later\n");
  ASSERT_TRUE(copy_service_log(source, target, [&] { return at; }));
  std::ifstream again(*copied);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "later\n");

  // A time before the epoch is clamped to 0, so the name never holds a minus sign.
  EXPECT_EQ(export_file_name(std::chrono::system_clock::time_point(std::chrono::seconds(-5))), "QuolmVPN-Service-0.log");
}

TEST(CopyServiceLog, FailuresCarryTheirTexts) {
  TempDir dir;
  auto missing = copy_service_log(dir.path() / "none.log", dir.path() / "logs");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No service log found to export");
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));  // nothing is created for a missing log

  const auto source = dir.write("service.log", "x\n");
  // A plain file as the parent makes folder creation fail even for root, which a folder without
  // write permission would not.
  const auto blocker = dir.write("file", "");
  auto no_dir = copy_service_log(source, blocker / "logs");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message, "failed to create log dir: Not a directory");

  fs::create_directories(dir.path() / "logs" / "QuolmVPN-Service-7.log");  // a folder in the way
  auto no_copy = copy_service_log(source, dir.path() / "logs",
                                  [] { return std::chrono::system_clock::time_point(std::chrono::seconds(7)); });
  ASSERT_FALSE(no_copy);
  EXPECT_THAT(no_copy.error().message, ::testing::StartsWith("failed to copy service log: "));
}

TEST(PathText, ReplacesWhatIsNotUtf8) {
  // FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split because
  // a hex escape would otherwise take the following 'b' as another digit.
  EXPECT_EQ(path_text(fs::path("/tmp/a\xff" "b")), "/tmp/a\xef\xbf\xbd" "b");
  // These are the first two bytes of a three-byte character. Each gets its own replacement, so the
  // result has two marks, not one for the cut sequence.
  EXPECT_EQ(lossy_utf8("\xe2\x9c"), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(HostLookup, LiteralsAreRecognisedExactly) {
  struct Case {
    const char* text;
    bool literal;
  };
  // Only the bare address counts: brackets, a port, a zone such as '%eth0' or a leading space each
  // make the text a non-literal.
  const std::vector<Case> cases = {
      {"10.0.0.1", true},        {"2001:db8::1", true}, {"::", true},          {"::ffff:1.2.3.4", true},
      {"10.0.0", false},         {"10.0.0.256", false}, {"[2001:db8::1]", false}, {"10.0.0.1:53", false},
      {"fe80::1%eth0", false},   {"", false},           {"example.org", false}, {" 10.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_ip_literal(c.text), c.literal);
  }
}

TEST(HostLookup, PrefersTheFirstIpv4Address) {
  using Addresses = std::vector<ResolvedAddress>;
  struct Case {
    const char* name;
    Result<Addresses> answer;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"IPv6 listed before IPv4", Addresses{{false, "2001:db8::5"}, {true, "192.0.2.7"}, {true, "192.0.2.8"}}, "192.0.2.7"},
      {"only IPv6", Addresses{{false, "2001:db8::5"}, {false, "2001:db8::6"}}, "2001:db8::5"},
      {"no address", Addresses{}, "vpn.example"},
      {"lookup failed", fail("Name or service not known"), "vpn.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookup_host_address("vpn.example", [&](const std::string&) { return c.answer; }), c.want);
  }
  EXPECT_EQ(lookup_host_address("localhost"), "127.0.0.1");  // the system's own resolver
}

TEST(HelperCommands, AnswerAndRejectAsJson) {
  TempDir dir;
  CommandHarness h;
  HelperDeps deps;
  // The folder is captured by reference and the path is built at each call, so the same deps serve
  // both the missing log and the one written later.
  deps.service_log = [&] { return dir.path() / "service.log"; };
  deps.resolve = [](const std::string&) -> Result<std::vector<ResolvedAddress>> {
    return std::vector<ResolvedAddress>{{false, "2001:db8::1"}, {true, "192.0.2.1"}};
  };
  // Wraps a command for the harness: the call hands over an Invoke, which is moved on into the
  // command, and the answer comes back as ok plus JSON text.
  const auto run = [&](const std::string& name, nlohmann::json args, auto command) {
    return h.call(name, std::move(args), [&](framework::Invoke i) { command(std::move(i)); });
  };

  auto none = run("get_service_logs", nlohmann::json::object(), [&](auto i) { get_service_logs(std::move(i), deps); });
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, "[]");
  auto no_export = run("export_service_logs", nlohmann::json::object(), [&](auto i) {
    export_service_logs(std::move(i), [&]() -> Result<fs::path> { return dir.path() / "logs"; }, deps);
  });
  EXPECT_FALSE(no_export.ok);
  // Errors are JSON strings, so the quotes belong to the expected text.
  EXPECT_EQ(no_export.json, R"("No service log found to export")");

  dir.write("service.log", "a\nb\n");
  auto lines = run("get_service_logs", nlohmann::json::object(), [&](auto i) { get_service_logs(std::move(i), deps); });
  EXPECT_EQ(lines.json, R"(["b","a"])");
  // The fixed clock makes the exported file name predictable: second 42 gives
  // 'QuolmVPN-Service-42.log'.
  deps.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(42)); };
  auto exported = run("export_service_logs", nlohmann::json::object(), [&](auto i) {
    export_service_logs(std::move(i), [&]() -> Result<fs::path> { return dir.path() / "logs"; }, deps);
  });
  EXPECT_TRUE(exported.ok);
  EXPECT_EQ(exported.json, nlohmann::json((dir.path() / "logs" / "QuolmVPN-Service-42.log").string()).dump());
  // The log exists by now, so the failure can only come from the folder callable, whose text
  // follows the command's own prefix.
  auto no_dir = run("export_service_logs", nlohmann::json::object(), [&](auto i) {
    export_service_logs(std::move(i), []() -> Result<fs::path> { return fail("no data folder"); }, deps);
  });
  EXPECT_EQ(no_dir.json, R"("failed to resolve app log dir: no data folder")");

  // Changed on a copy, because the resolve_host cases below still use deps. An exception thrown
  // inside the work must reach the caller as a rejection, with a prefix that differs between
  // reading and exporting.
  HelperDeps broken = deps;
  broken.service_log = []() -> fs::path { throw std::runtime_error("worker lost"); };
  auto task_failed = run("get_service_logs", nlohmann::json::object(), [&](auto i) { get_service_logs(std::move(i), broken); });
  EXPECT_EQ(task_failed.json, R"("service log task failed: worker lost")");
  auto export_failed = run("export_service_logs", nlohmann::json::object(), [&](auto i) {
    export_service_logs(std::move(i), [&]() -> Result<fs::path> { return dir.path(); }, broken);
  });
  EXPECT_EQ(export_failed.json, R"("service log export task failed: worker lost")");

  struct Case {
    const char* name;
    nlohmann::json args;
    bool ok;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"name", {{"host", "vpn.example"}}, true, R"("192.0.2.1")"},
      {"IPv6 literal, no lookup", {{"host", "2001:db8::99"}}, true, R"("2001:db8::99")"},
      {"IPv4 literal, no lookup", {{"host", "10.0.0.1"}}, true, R"("10.0.0.1")"},
      {"missing host", nlohmann::json::object(), false,
       R"("invalid args `host` for command `resolve_host`: command resolve_host missing required key host")"},
      {"host of another type", {{"host", 5}}, false,
       R"("invalid args `host` for command `resolve_host`: invalid type: integer `5`, expected a string")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = run("resolve_host", c.args, [&](auto i) { resolve_host(std::move(i), deps); });
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.json);
  }
  EXPECT_TRUE(h.logs().empty());  // these commands write no log lines
}

}  // namespace
}  // namespace quolm::utils
