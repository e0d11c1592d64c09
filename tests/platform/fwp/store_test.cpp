// The stand-in engine's state file and lock as several processes meet there: a file that does not
// read, a lock holder that stops, session holders that die, and a reader that may not write.
#include "tests/platform/fwp/support/engine_folder.hpp"

#include <quolm/fwp/fwp_shim.hpp>
#include <quolm/fwp/standin.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace quolm::fwp;
using namespace quolm::fwp::testing;  // the engine folder, sessions and adders

constexpr GUID kProvider = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kSublayer = {0x2da9e726, 0x5fbf, 0x4494, {0x8b, 0x9c, 0x11, 0x13, 0x9b, 0x08, 0xd6, 0xa6}};
constexpr const char16_t* kBlockName = u"QuolmVPN NetBlock";

DWORD code(HRESULT hr) { return static_cast<DWORD>(hr); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

DWORD open_and_close() {
  HANDLE h = nullptr;
  const DWORD rc = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h);
  if (rc == 0) FwpmEngineClose0(h);
  return rc;
}

// Runs `body` in a forked child and yields its exit code (-1 when it did not exit).
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Installs the kill switch's blocking filter (and what it needs) through the shim.
void arm(HANDLE engine) {
  ASSERT_EQ(add_provider(engine, kProvider), 0u);
  ASSERT_EQ(add_sublayer(engine, kSublayer, &kProvider), 0u);
  ASSERT_EQ(add_filter(engine, {.name = kBlockName, .sublayer = kSublayer, .provider = &kProvider}), 0u);
}

class FwpStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::set_durable_writes(true);  // as installed: every write flushed before the rename
    TestSession session;
    arm(session.handle());
  }
  std::string state_path() const { return folder.path() + "/engine.json"; }

  EngineFolder folder;
};

TEST_F(FwpStateFile, AFileThatDoesNotReadIsReportedOnceAndLeftAsItIs) {
  const std::string good = read_file(state_path());
  const auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
    auto j = nlohmann::json::parse(good);
    edit(j);
    return j.dump();
  };
  struct Case {
    const char* name;
    std::string text;
    std::string what;  // in the report, after the file's path
  };
  const Case cases[] = {
      {"bad GUID", edited([](auto& j) { j["filters"][0]["key"] = "{not-a-guid}"; }),
       "filters[0].key: not a GUID \"{not-a-guid}\""},
      {"bad hex", edited([](auto& j) { j["providers"][0]["data"] = "0g"; }), "providers[0].data: not hex bytes \"0g\""},
      {"odd hex", edited([](auto& j) { j["filters"][0]["provider_data"] = "abc"; }),
       "filters[0].provider_data: odd number of hex digits \"abc\""},
      {"wrong type", edited([](auto& j) { j["next_filter_id"] = "many"; }), "next_filter_id: "},
      {"member missing", edited([](auto& j) { j.erase("sublayers"); }), "sublayers: "},
      {"truncated", good.substr(0, good.size() / 2), "not JSON: "},
      {"empty", "", "the file is empty"},
      {"not JSON", "engine state", "not JSON: "},
      {"number beyond a double", "3.7E771", "not JSON: number overflow"},
      {"fraction", edited([](auto& j) { j["next_filter_id"] = 8.9e68; }), "next_filter_id: not an integer in range"},
      {"negative", edited([](auto& j) { j["filters"][0]["flags"] = -1; }),
       "filters[0].flags: not an integer in range -1"},
      {"too large", edited([](auto& j) { j["sublayers"][0]["weight"] = 65536; }),
       "sublayers[0].weight: not an integer in range 65536"},
      {"unknown match", edited([](auto& j) { j["filters"][0]["conditions"][0]["match"] = 9; }),
       "filters[0].conditions[0].match: not a known value 9"},
      {"call count", edited([](auto& j) { j["calls"]["FwpmEngineOpen0"] = 0.5; }),
       "calls.FwpmEngineOpen0: not an integer in range 0.5"},
      {"member beyond a double", edited([](auto&) {}).replace(0, 1, "{\"x\":1e999,"), "not JSON: number overflow"},
  };
  standin::set_lock_wait(std::chrono::seconds(2));  // a lock left held fails the child below
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(state_path(), c.text);
    standin::set_state_folder(folder.path());  // forget this process's copy: read the file
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_and_close(), EPT_S_NOT_REGISTERED);
    EXPECT_EQ(open_and_close(), EPT_S_NOT_REGISTERED);  // the lock was let go
    EXPECT_EQ(in_child([] { return open_and_close() == EPT_S_NOT_REGISTERED ? 0 : 1; }), 0);
    const std::string report = ::testing::internal::GetCapturedStderr();
    const std::string named = state_path() + " does not read (" + c.what;
    EXPECT_NE(report.find(named), std::string::npos) << report;
    EXPECT_EQ(report.find(named), report.rfind(state_path())) << "reported more than once: " << report;
    EXPECT_EQ(read_file(state_path()), c.text);  // nothing written over it
  }
  standin::set_lock_wait(standin::kDefaultLockWait);

  // Repaired, the engine runs again with everything it had.
  write_file(state_path(), good);
  standin::set_state_folder(folder.path());
  EXPECT_EQ(open_and_close(), 0u);
  EXPECT_EQ(count_named(standin::read_state(), kBlockName, kSublayer), 1u);
}

TEST_F(FwpStateFile, AStoppedLockHolderMakesOtherCallsTimeOut) {
  const pid_t holder = ::fork();
  if (holder == 0) {
    standin::update_state([](standin::State&) { ::raise(SIGSTOP); });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status));

  standin::set_lock_wait(std::chrono::milliseconds(100));
  HANDLE h = nullptr;
  EXPECT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h), code(FWP_E_TIMEOUT));
  EXPECT_EQ(h, nullptr);
  FWP_BYTE_BLOB* app = nullptr;
  EXPECT_EQ(FwpmGetAppIdFromFileName0(u"/", &app), code(FWP_E_TIMEOUT));

  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(open_and_close(), 0u);  // the holder's end let the lock go
  standin::set_lock_wait(standin::kDefaultLockWait);
}

TEST_F(FwpStateFile, SessionsOfProcessesThatEndedGoAtTheNextWrite) {
  TestSession mine;
  const auto open_session_and_walk = [] {
    HANDLE h = nullptr;
    HANDLE e = nullptr;
    return FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h) == 0 &&
           FwpmFilterCreateEnumHandle0(h, nullptr, &e) == 0;
  };
  // One holder keeps running until told to end; the other is killed holding its session.
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t living = ::fork();
  if (living == 0) {
    ::close(hold[1]);
    const char ok = open_session_and_walk() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char end = 0;
    (void)!::read(hold[0], &end, 1);
    ::_exit(0);
  }
  ::close(hold[0]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const pid_t killed = ::fork();
  if (killed == 0) {
    if (open_session_and_walk()) ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto state = standin::read_state();  // reading writes nothing
  EXPECT_EQ(state.open_sessions.size(), 3u);
  EXPECT_EQ(state.enums.size(), 2u);

  ASSERT_EQ(add_filter(mine.handle(), {.sublayer = kSublayer}), 0u);  // the next write
  state = standin::read_state();
  ASSERT_EQ(state.open_sessions.size(), 2u);
  EXPECT_EQ(state.open_sessions[0].owner.pid, ::getpid());
  EXPECT_EQ(state.open_sessions[1].owner.pid, living);
  ASSERT_EQ(state.enums.size(), 1u);
  EXPECT_EQ(state.enums[0].owner.pid, living);

  ::close(hold[1]);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(::waitpid(living, &status, 0), living);
}

// The desktop program's check, as it walks the engine: 0 armed, 1 not armed, 2 failed.
int check_kill_switch() {
  HANDLE h = nullptr;
  if (FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h) != 0 || h == nullptr) return 2;
  HANDLE e = nullptr;
  if (FwpmFilterCreateEnumHandle0(h, nullptr, &e) != 0) {
    FwpmEngineClose0(h);
    return 2;
  }
  int answer = 1;
  for (;;) {
    FWPM_FILTER0** entries = nullptr;
    UINT32 n = 0;
    if (FwpmFilterEnum0(h, e, 0xFFFFFFFF, &entries, &n) != 0) {
      answer = 2;
      break;
    }
    for (UINT32 i = 0; i < n && answer == 1; ++i) {
      const auto* f = entries[i];
      if (f->subLayerKey == kSublayer && f->displayData.name != nullptr &&
          std::u16string(f->displayData.name) == kBlockName) {
        answer = 0;
      }
    }
    FwpmFreeMemory0(reinterpret_cast<void**>(&entries));
    if (n == 0 || answer == 0) break;
  }
  const bool closed = FwpmFilterDestroyEnumHandle0(h, e) == 0 && FwpmEngineClose0(h) == 0;
  return closed ? answer : 2;
}

constexpr int kCannotDrop = 90;
constexpr int kStillWritable = 91;
constexpr int kChangeNotRefused = 92;

// Runs the check in a child that may only read the engine folder. Root may write anything, so as
// root the child becomes the unprivileged user "nobody"; otherwise the folder and its files are
// made read-only for the child's run.
int check_as_reader(const std::string& folder) {
  const bool root = ::geteuid() == 0;
  const std::string files[] = {folder + "/engine.lock", folder + "/engine.json"};
  if (!root) {
    for (const auto& f : files) ::chmod(f.c_str(), 0444);
    ::chmod(folder.c_str(), 0555);
  }
  const int rc = in_child([&] {
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                 ::setresuid(65534, 65534, 65534) != 0)) {
      return kCannotDrop;
    }
    // Be sure the child really cannot write, or the test proves nothing.
    const int fd = ::open(files[0].c_str(), O_RDWR);
    if (fd >= 0 || ::access(folder.c_str(), W_OK) == 0) return kStillWritable;
    standin::set_state_folder(folder);  // forget the parent's copy: read the file
    const int answer = check_kill_switch();
    HANDLE h = nullptr;
    if (FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, nullptr, &h) != 0) return 2;
    const DWORD add = add_filter(h, {.sublayer = kSublayer});
    FwpmEngineClose0(h);
    return add == ERROR_ACCESS_DENIED ? answer : kChangeNotRefused;
  });
  if (!root) {
    ::chmod(folder.c_str(), 0755);
    for (const auto& f : files) ::chmod(f.c_str(), 0644);
  }
  return rc;
}

TEST(FwpStateReader, AReaderThatCannotWriteSeesWhetherTheKillSwitchIsArmed) {
  const mode_t umask_before = ::umask(077);  // the writer's files must not depend on it
  EngineFolder folder;
  ::chmod(folder.path().c_str(), 0755);  // as installed
  {
    TestSession writer;
    arm(writer.handle());
    ASSERT_EQ(add_filter(writer.handle(), {.name = u"other", .sublayer = kSublayer}), 0u);
  }
  for (const char* file : {"/engine.lock", "/engine.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << file;
  }
  const std::string before = read_file(folder.path() + "/engine.json");

  const int armed = check_as_reader(folder.path());
  ASSERT_NE(armed, kCannotDrop) << "could not become an unprivileged user";
  ASSERT_NE(armed, kStillWritable) << "the reader could still write the engine folder";
  EXPECT_EQ(armed, 0);
  EXPECT_EQ(read_file(folder.path() + "/engine.json"), before);  // the reader wrote nothing

  // Disarmed by the writer: the reader sees that too.
  {
    TestSession writer;
    auto state = standin::read_state();
    for (const auto& f : state.filters) {
      if (f.name == std::u16string(kBlockName)) {
        ASSERT_EQ(FwpmFilterDeleteById0(writer.handle(), f.id), 0u);
      }
    }
  }
  EXPECT_EQ(check_as_reader(folder.path()), 1);
  ::umask(umask_before);
}

}  // namespace
