// Our client against grpc++'s own on one in-process grpc++ server over a Unix
// socket: unary getStatus latency (compare the two rows), 1000 concurrent
// calls on one channel, and a 4 MiB reply.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <thread>

#include "platform/pipe/service_pipe.hpp"
#include "proto/wireguard_client.hpp"
#include "wireguard.grpc.pb.h"

namespace {

class Service final : public wireguard::Wireguard::Service {
  grpc::Status getStatus(grpc::ServerContext*, const wireguard::Empty*, wireguard::Response* r) override {
    r->set_status(true);
    return grpc::Status::OK;
  }
  grpc::Status getConfiguration(grpc::ServerContext*, const wireguard::Empty*,
                                wireguard::WireGuardConfigurationResponse* r) override {
    r->mutable_config()->set_public_key(std::string(4 * 1024 * 1024 - 16, 'k'));
    return grpc::Status::OK;
  }
};

struct World {
  std::string socket = "/tmp/quolm-bench-" + std::to_string(::getpid()) + ".sock";
  Service service;
  std::unique_ptr<grpc::Server> server;
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(ctx);
  std::vector<std::thread> threads;
  std::optional<quolm::proto::WireguardClient> ours;
  std::unique_ptr<wireguard::Wireguard::Stub> theirs;

  World() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    builder.SetMaxSendMessageSize(8 * 1024 * 1024);
    server = builder.BuildAndStart();
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
    auto ex = ctx.get_executor();
    auto path = socket;
    ours.emplace(quolm::proto::Channel(ex, {}, [ex, path]() -> asio::awaitable<quolm::proto::ConnectResult> {
      auto pipe = quolm::platform::open_pipe_once(ex, path);
      if (!pipe) co_return tl::unexpected(pipe.error().text);
      co_return std::unique_ptr<quolm::platform::ByteStream>(std::move(*pipe));
    }));
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(8 * 1024 * 1024);
    theirs = wireguard::Wireguard::NewStub(
        grpc::CreateCustomChannel("unix:" + socket, grpc::InsecureChannelCredentials(), args));
  }
  ~World() {
    ours.reset();
    guard.reset();
    ctx.stop();
    for (auto& t : threads) t.join();
    server->Shutdown();
    ::unlink(socket.c_str());
  }
};

World& world() {
  static World w;
  return w;
}

void BM_GetStatus_Ours(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto r = asio::co_spawn(w.ctx, w.ours->getStatus({}), asio::use_future).get();
    if (!r) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_GetStatus_Ours);

void BM_GetStatus_GrpcCpp(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    grpc::ClientContext context;
    wireguard::Empty request;
    wireguard::Response reply;
    if (!w.theirs->getStatus(&context, request, &reply).ok()) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_GetStatus_GrpcCpp);

void BM_Concurrent1000_Ours(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    std::vector<std::future<quolm::proto::CallResult<quolm::proto::Response>>> calls;
    calls.reserve(1000);
    for (int i = 0; i < 1000; ++i) calls.push_back(asio::co_spawn(w.ctx, w.ours->getStatus({}), asio::use_future));
    for (auto& f : calls) {
      if (!f.get()) state.SkipWithError("call failed");
    }
  }
}
BENCHMARK(BM_Concurrent1000_Ours)->Unit(benchmark::kMillisecond);

void BM_FourMiBReply_Ours(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto r = asio::co_spawn(w.ctx, w.ours->getConfiguration({}), asio::use_future).get();
    if (!r) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_FourMiBReply_Ours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
