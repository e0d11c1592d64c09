#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "custom-plugins/http/prepare.hpp"
#include "framework/result.hpp"

// The engine-neutral shape of a prepared request and of its response.
namespace quolm::http {

using Bytes = std::vector<std::uint8_t>;
using BodyCallback = std::function<void(quolm::Result<Bytes>)>;
// Answers JSON text.
using JsonCallback = std::function<void(quolm::Result<std::string>)>;

// The body as the page receives it: one JSON string holding the bytes in standard, padded
// Base64, written in one pass into a text of its final size (Base64 needs no JSON escaping).
std::string base64_json_string(const Bytes& bytes);

// A received response: status, headers and final URL at hand, the body still on its
// connection. Destroying it drops the body and the connection.
class Response {
 public:
  virtual ~Response() = default;

  std::uint16_t status = 0;
  // Names in lower case, in order of first appearance, all values of a name together in
  // arrival order; values as received (not checked for UTF-8 here).
  std::vector<HeaderPair> headers;
  std::string url;  // the final URL, serialized

  // Reads the body to its end. `done` runs exactly once, on any thread; the response must
  // stay alive until it has run. Call at most once.
  virtual void read_body(BodyCallback done) = 0;

  // Reads the body as read_body does, answering it as base64_json_string's text. This one
  // encodes what read_body gives; an engine may instead encode the bytes as they arrive.
  virtual void read_body_base64_json(JsonCallback done);
};

using ResponseCallback = std::function<void(quolm::Result<std::unique_ptr<Response>>)>;

// A request that runs once. Destroying it abandons an exchange in progress and drops its
// connection; a `done` already on its way may still arrive, so callers settle that race.
class Operation {
 public:
  virtual ~Operation() = default;
  // First and only run. `done` runs once, on any thread; an abandoned operation may still
  // report (an error) to a caller that has settled meanwhile.
  virtual void start(ResponseCallback done) = 0;
};

// Makes the operation of an http(s) request.
using Engine = std::function<std::unique_ptr<Operation>(NetworkRequest)>;

// The operation of a data: URL: its ready response, delivered on the calling thread.
std::unique_ptr<Operation> make_ready_operation(ReadyResponse response);

// Groups raw header lines (in arrival order) the way the head reports them.
std::vector<HeaderPair> group_headers(const std::vector<HeaderPair>& arrival_order);

}  // namespace quolm::http
