// Our gRPC client against grpc++'s own, both talking to one grpc++ server (a
// child process) over one Unix socket, on the runtime the program uses (one
// worker per core). Prints each figure of ours as a ratio to grpc++'s:
//   - unary getStatus, one call at a time from a task on the runtime: median
//     and p99 latency;
//   - 64 calls in flight: throughput (grpc++ with its callback API);
//   - a 4 MiB reply: median latency (at least 100 replies each).
// Rounds alternate which client goes first.
// The server runs in another process, so this process's CPU time and
// context switches are the clients' own: they are printed per call too, as
// a machine under load blurs the latencies far more than these.
//
//   ipc_client_bench [--calls N] [--rounds R]
//   ipc_client_bench --serve SOCKET   (the server side; says READY once it listens)
//   ipc_client_bench --big-only ours|grpc++ [--calls N]   (N 4 MiB replies of one client and
//       nothing else, for a profiler: `perf stat` / `perf record` of this process)
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "framework/runtime.hpp"
#include "platform/pipe/service_pipe.hpp"
#include "proto/wireguard_client.hpp"
#include "tests/support/fixture_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "wireguard.grpc.pb.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kInFlight = 64;
constexpr std::size_t kBigReply = 4 * 1024 * 1024 - 16;
constexpr int kBigReplies = 100;

class Service final : public wireguard::Wireguard::Service {
  grpc::Status getStatus(grpc::ServerContext*, const wireguard::Empty*, wireguard::Response* r) override {
    r->set_status(true);
    return grpc::Status::OK;
  }
  grpc::Status getConfiguration(grpc::ServerContext*, const wireguard::Empty*,
                                wireguard::WireGuardConfigurationResponse* r) override {
    r->mutable_config()->set_public_key(std::string(kBigReply, 'k'));
    return grpc::Status::OK;
  }
};

// The server is this program again (see --serve), so neither client shares a process (or its
// scheduler quirks) with it.
void serve(const std::string& socket) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  Service service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  // Settings of the tests' fake tunnel service: our client pings while idle.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 10);
  builder.SetMaxSendMessageSize(8 * 1024 * 1024);
  auto server = builder.BuildAndStart();
  if (!server) std::exit(1);
  std::printf("READY\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
}

struct Latency {
  double median_us = 0;
  double p99_us = 0;
};

Latency summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))];
  };
  return {at(0.50), at(0.99)};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// This process's CPU time (user and system), context switches and page faults.
struct Usage {
  double cpu_us = 0;
  double switches = 0;
  double faults = 0;
  static Usage now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(u.ru_utime) + us(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw),
            static_cast<double>(u.ru_minflt + u.ru_majflt)};
  }
  Usage operator-(const Usage& o) const { return {cpu_us - o.cpu_us, switches - o.switches, faults - o.faults}; }
  Usage& operator+=(const Usage& o) {
    cpu_us += o.cpu_us;
    switches += o.switches;
    faults += o.faults;
    return *this;
  }
};

struct Clients {
  quolm::framework::Runtime& runtime;
  quolm::proto::WireguardClient ours;
  std::unique_ptr<wireguard::Wireguard::Stub> theirs;
};

// `calls` calls one after another, each timed, from a task on the runtime
// as a command makes them. `call` (a coroutine) answers whether it worked.
template <class Call>
asio::awaitable<std::vector<double>> time_ours(quolm::proto::WireguardClient client, int calls, Call call) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    const bool ok = co_await call(client);
    samples.push_back(micros(Clock::now() - start));
    if (!ok) std::exit(1);
  }
  co_return samples;
}

template <class Call>
std::vector<double> ours_sequential(Clients& c, int calls, Call call) {
  return asio::co_spawn(c.runtime.tasks(), time_ours(c.ours, calls, call), asio::use_future).get();
}

// The same from a worker of the runtime through grpc++'s blocking stub.
template <class Call>
std::vector<double> theirs_sequential(Clients& c, int calls, Call call) {
  std::promise<std::vector<double>> done;
  asio::post(c.runtime.tasks(), [&] {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      const bool ok = call(*c.theirs);
      samples.push_back(micros(Clock::now() - start));
      if (!ok) std::exit(1);
    }
    done.set_value(std::move(samples));
  });
  return done.get_future().get();
}

asio::awaitable<bool> our_status(quolm::proto::WireguardClient client) {
  auto reply = co_await client.getStatus({});
  if (!reply) std::fprintf(stderr, "our call failed: %s\n", reply.error().to_string().c_str());
  co_return reply.has_value();
}

bool their_status(wireguard::Wireguard::Stub& stub) {
  grpc::ClientContext context;
  wireguard::Empty request;
  wireguard::Response reply;
  const auto status = stub.getStatus(&context, request, &reply);
  if (!status.ok()) std::fprintf(stderr, "grpc++ call failed: %s\n", status.error_message().c_str());
  return status.ok();
}

asio::awaitable<bool> our_big(quolm::proto::WireguardClient client) {
  auto reply = co_await client.getConfiguration({});
  co_return reply && reply->config && reply->config->public_key.size() == kBigReply;
}

bool their_big(wireguard::Wireguard::Stub& stub) {
  grpc::ClientContext context;
  wireguard::Empty request;
  wireguard::WireGuardConfigurationResponse reply;
  return stub.getConfiguration(&context, request, &reply).ok() && reply.config().public_key().size() == kBigReply;
}

// `total` calls with 64 in flight; calls per second.
double ours_concurrent(Clients& c, int total) {
  auto lane = [](quolm::proto::WireguardClient client, std::shared_ptr<std::atomic<int>> left) -> asio::awaitable<void> {
    while (left->fetch_sub(1) > 0) {
      auto reply = co_await client.getStatus({});
      if (!reply) {
        std::fprintf(stderr, "our call failed: %s\n", reply.error().to_string().c_str());
        std::exit(1);
      }
    }
  };
  auto left = std::make_shared<std::atomic<int>>(total);
  std::vector<std::future<void>> lanes;
  const auto start = Clock::now();
  for (int i = 0; i < kInFlight; ++i) {
    lanes.push_back(asio::co_spawn(c.runtime.tasks(), lane(c.ours, left), asio::use_future));
  }
  for (auto& l : lanes) l.get();
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

// grpc++'s callback API: each completion starts the lane's next call.
class TheirLane {
 public:
  TheirLane(wireguard::Wireguard::Stub& stub, std::atomic<int>& left, std::function<void()> lane_done)
      : stub_(stub), left_(left), lane_done_(std::move(lane_done)) {}
  void next() {
    if (left_.fetch_sub(1) <= 0) {
      lane_done_();
      return;
    }
    context_.emplace();
    stub_.async()->getStatus(&*context_, &request_, &reply_, [this](grpc::Status status) {
      if (!status.ok()) {
        std::fprintf(stderr, "grpc++ call failed: %s\n", status.error_message().c_str());
        std::exit(1);
      }
      next();
    });
  }

 private:
  wireguard::Wireguard::Stub& stub_;
  std::atomic<int>& left_;
  std::function<void()> lane_done_;
  std::optional<grpc::ClientContext> context_;
  wireguard::Empty request_;
  wireguard::Response reply_;
};

double theirs_concurrent(Clients& c, int total) {
  std::atomic<int> left{total};
  std::mutex mutex;
  std::condition_variable cv;
  int running = kInFlight;
  auto lane_done = [&] {
    std::lock_guard lock(mutex);
    if (--running == 0) cv.notify_one();
  };
  std::vector<std::unique_ptr<TheirLane>> lanes;
  for (int i = 0; i < kInFlight; ++i) lanes.push_back(std::make_unique<TheirLane>(*c.theirs, left, lane_done));
  const auto start = Clock::now();
  for (auto& l : lanes) l->next();
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return running == 0; });
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

void print_latency(const char* what, const Latency& theirs, const Latency& ours) {
  std::printf("%-28s grpc++ median %7.1f us  p99 %7.1f us | ours median %7.1f us  p99 %7.1f us | ratio median %.2f  p99 %.2f\n",
              what, theirs.median_us, theirs.p99_us, ours.median_us, ours.p99_us, ours.median_us / theirs.median_us,
              ours.p99_us / theirs.p99_us);
}

// One line per figure: the median of the per-round ratios (ours to grpc++'s) and their range.
void print_ratio(const char* what, std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  std::printf("%s: ratio median %.2f (%.2f\u2013%.2f) over %zu rounds\n", what, median, ratios.front(), ratios.back(),
              n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
    serve(argv[2]);
    return 0;
  }
  int calls = 6000;
  int rounds = 6;
  std::string big_only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(100, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--big-only") == 0) big_only = argv[i + 1];
  }
  const quolm::testing::TempDir dir;
  const std::string path = (dir / "bench.sock").string();
  quolm::testing::FixtureProcess server;
  server.start(std::vector<std::string>{"/proc/self/exe", "--serve", path});

  // The program's runtime: one worker per core (framework::App's default).
  const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  quolm::framework::Runtime runtime(workers, 1);
  const auto executor = runtime.tasks();
  quolm::proto::Connector connector = [executor, path]() -> asio::awaitable<quolm::proto::ConnectResult> {
    auto pipe = quolm::platform::open_pipe_once(executor, path);
    if (!pipe) co_return tl::unexpected(pipe.error().text);
    co_return std::unique_ptr<quolm::platform::ByteStream>(std::move(*pipe));
  };
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(8 * 1024 * 1024);
  Clients c{runtime, quolm::proto::WireguardClient(quolm::proto::Channel(executor, {}, connector)),
            wireguard::Wireguard::NewStub(
                grpc::CreateCustomChannel("unix:" + path, grpc::InsecureChannelCredentials(), args))};

  if (!big_only.empty()) {
    const bool mine = big_only == "ours";
    if (!mine && big_only != "grpc++") return 2;
    // One reply first, so the connection is open before the counting starts.
    const auto run = [&](int n) { return mine ? ours_sequential(c, n, our_big) : theirs_sequential(c, n, their_big); };
    (void)run(1);
    const auto before = Usage::now();
    const auto samples = run(calls);
    const auto used = Usage::now() - before;
    const auto n = static_cast<double>(calls);
    std::printf("%s, %d replies of 4 MiB: median %.0f us, per reply %.0f us CPU %.1f switches %.0f page faults\n",
                big_only.c_str(), calls, summarise(samples).median_us, used.cpu_us / n, used.switches / n,
                used.faults / n);
    return 0;
  }

  std::printf("runtime workers: %u, unary calls per client: %d (after warm-up), rounds: %d\n", workers, calls, rounds);

  // Warm-up: connections, allocator, caches.
  (void)ours_sequential(c, 500, our_status);
  (void)theirs_sequential(c, 500, their_status);
  (void)ours_concurrent(c, 2000);
  (void)theirs_concurrent(c, 2000);

  // Rounds alternate which client goes first, so that drift in the machine's load and warm
  // caches touch both alike; each round gives one ratio, printed as a median with its range.
  auto first_then = [](int round, auto theirs, auto ours) {
    if (round % 2 == 0) {
      theirs();
      ours();
    } else {
      ours();
      theirs();
    }
  };
  std::vector<double> ours_samples, theirs_samples, unary_ratios;
  Usage ours_usage, theirs_usage;
  const int per_round = (calls + rounds - 1) / rounds;
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> t, o;
    first_then(
        r,
        [&] {
          const auto before = Usage::now();
          t = theirs_sequential(c, per_round, their_status);
          theirs_usage += Usage::now() - before;
        },
        [&] {
          const auto before = Usage::now();
          o = ours_sequential(c, per_round, our_status);
          ours_usage += Usage::now() - before;
        });
    unary_ratios.push_back(summarise(o).median_us / summarise(t).median_us);
    theirs_samples.insert(theirs_samples.end(), t.begin(), t.end());
    ours_samples.insert(ours_samples.end(), o.begin(), o.end());
  }
  print_latency("unary getStatus", summarise(theirs_samples), summarise(ours_samples));
  print_ratio("unary getStatus median latency", unary_ratios);
  const double n = static_cast<double>(per_round * rounds);
  std::printf("%-28s grpc++ %7.1f us CPU %5.2f switches | ours %7.1f us CPU %5.2f switches | ratio CPU %.2f  switches %.2f\n",
              "  per call, client process", theirs_usage.cpu_us / n, theirs_usage.switches / n, ours_usage.cpu_us / n,
              ours_usage.switches / n, ours_usage.cpu_us / theirs_usage.cpu_us, ours_usage.switches / theirs_usage.switches);

  const int concurrent_total = kInFlight * 200;
  std::vector<double> ours_rate, theirs_rate, rate_ratios;
  for (int r = 0; r < rounds; ++r) {
    first_then(
        r, [&] { theirs_rate.push_back(theirs_concurrent(c, concurrent_total)); },
        [&] { ours_rate.push_back(ours_concurrent(c, concurrent_total)); });
    rate_ratios.push_back(ours_rate.back() / theirs_rate.back());
  }
  std::sort(ours_rate.begin(), ours_rate.end());
  std::sort(theirs_rate.begin(), theirs_rate.end());
  const double ours_median_rate = ours_rate[ours_rate.size() / 2];
  const double theirs_median_rate = theirs_rate[theirs_rate.size() / 2];
  std::printf("%-28s grpc++ %9.0f calls/s | ours %9.0f calls/s\n", "64 in flight, throughput", theirs_median_rate,
              ours_median_rate);
  print_ratio("64 in flight throughput (ours/grpc++)", rate_ratios);

  // At least 100 replies of each client, in rounds of 5 that alternate which client goes first.
  std::vector<double> ours_big_samples, theirs_big_samples, big_ratios;
  Usage ours_big_usage, theirs_big_usage;
  const int big_rounds = std::max(rounds, (kBigReplies + 4) / 5);
  for (int r = 0; r < big_rounds; ++r) {
    std::vector<double> t, o;
    first_then(
        r,
        [&] {
          const auto before = Usage::now();
          t = theirs_sequential(c, 5, their_big);
          theirs_big_usage += Usage::now() - before;
        },
        [&] {
          const auto before = Usage::now();
          o = ours_sequential(c, 5, our_big);
          ours_big_usage += Usage::now() - before;
        });
    big_ratios.push_back(summarise(o).median_us / summarise(t).median_us);
    theirs_big_samples.insert(theirs_big_samples.end(), t.begin(), t.end());
    ours_big_samples.insert(ours_big_samples.end(), o.begin(), o.end());
  }
  print_latency("4 MiB reply", summarise(theirs_big_samples), summarise(ours_big_samples));
  print_ratio("4 MiB reply median latency", big_ratios);
  const double big_n = static_cast<double>(5 * big_rounds);
  std::printf("%-28s grpc++ %7.0f us CPU %6.0f page faults | ours %7.0f us CPU %6.0f page faults\n",
              "  per reply, client process", theirs_big_usage.cpu_us / big_n, theirs_big_usage.faults / big_n,
              ours_big_usage.cpu_us / big_n, ours_big_usage.faults / big_n);
  return 0;
}
