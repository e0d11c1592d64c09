#pragma once

#include <memory>
#include <string>

#include "custom-plugins/http/operation.hpp"
#include "custom-plugins/http/prepare.hpp"

// The engine on libcurl: one multi handle per request, names resolved only through the
// client's resolver, redirects followed by our own loop with the scope asked at every hop,
// the head answered while the body waits on its paused transfer.
namespace quolm::http {

struct CurlEngineSettings {
  // A CA bundle trusted instead of the system's default bundle, set in code by whoever builds
  // the engine (benchmarks against a local server); never read from the environment.
  // Empty: the system's trust.
  std::string ca_file;
};

class WorkerSet;
struct EngineCommon;

// Makes the operations of http(s) requests. Every exchange and body read runs on a worker
// thread of this engine; shutdown() abandons them and joins their threads, so none outlives
// the runtime it reports to. Thread: any.
class CurlEngine {
 public:
  explicit CurlEngine(CurlEngineSettings settings = {});
  ~CurlEngine();  // shuts down
  CurlEngine(const CurlEngine&) = delete;
  CurlEngine& operator=(const CurlEngine&) = delete;

  // Nothing happens until the operation is started.
  std::unique_ptr<Operation> make_operation(NetworkRequest request) const;

  // Abandons every exchange and body read still running and waits for their threads; their
  // callbacks have run or never will when it returns. Later starts fail at once with a
  // network error. Thread: any but one of the engine's workers.
  void shutdown();

  // The engine as the bridge's commands take it; shares this engine's workers.
  Engine engine() const;

 private:
  std::shared_ptr<EngineCommon> common_;
  std::shared_ptr<WorkerSet> workers_;
};

}  // namespace quolm::http
