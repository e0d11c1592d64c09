/*
 * Supplies responses that exist before any exchange, and the engine-neutral helpers for bodies and
 * headers. A ready operation moves its stored parts into a response and delivers it inside start;
 * the body then goes out inside read_body. Both steps empty their source, so they work once per
 * object.
 */
#include "custom-plugins/http/operation.hpp"

#include <algorithm>

#include "framework/base64.hpp"

namespace quolm::http {
namespace {

class ReadyResponseBody final : public Response {
 public:
  explicit ReadyResponseBody(Bytes body) : body_(std::move(body)) {}
  void read_body(BodyCallback done) override { done(std::move(body_)); }

 private:
  Bytes body_;
};

class ReadyOperation final : public Operation {
 public:
  explicit ReadyOperation(ReadyResponse response) : response_(std::move(response)) {}
  void start(ResponseCallback done) override {
    auto response = std::make_unique<ReadyResponseBody>(std::move(response_.body));
    response->status = response_.status;
    response->headers = std::move(response_.headers);
    // A response made without a request has no URL of its own.
    response->url = "about:blank";
    done(std::unique_ptr<Response>(std::move(response)));
  }

 private:
  ReadyResponse response_;
};

}  // namespace

std::string base64_json_string(const Bytes& bytes) {
  // The quotes are part of the text, which makes the result a complete JSON string: the bytes 1,
  // 2, 3 give "AQID" with its quotes.
  framework::Base64Text text("\"");
  text.reserve(bytes.size(), 1);
  text.add(bytes.data(), bytes.size());
  return std::move(text).finish("\"");
}

void Response::read_body_base64_json(JsonCallback done) {
  // The callback lives in the closure because read_body may finish after this call returns.
  read_body([done = std::move(done)](quolm::Result<Bytes> body) {
    if (body) done(base64_json_string(*body));
    else done(tl::unexpected(body.error()));
  });
}

std::unique_ptr<Operation> make_ready_operation(ReadyResponse response) {
  return std::make_unique<ReadyOperation>(std::move(response));
}

std::vector<HeaderPair> group_headers(const std::vector<HeaderPair>& arrival_order) {
  std::vector<HeaderPair> out;
  out.reserve(arrival_order.size());
  std::vector<bool> taken(arrival_order.size(), false);
  for (std::size_t i = 0; i < arrival_order.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < arrival_order.size(); ++j) {
      // Names are compared exactly, so they must already share one case. Arrivals a=1, b=2, a=3
      // come out as a=1, a=3, b=2.
      if (!taken[j] && arrival_order[j].first == arrival_order[i].first) {
        out.push_back(arrival_order[j]);
        taken[j] = true;
      }
    }
  }
  return out;
}

}  // namespace quolm::http
