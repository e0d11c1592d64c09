/*
 * Exercises the fetch commands with no network and no threads. Bench gives BridgeCommands an
 * engine whose exchanges the test finishes by hand, a queue of wake-ups it runs when it chooses,
 * and a flag that says which side of the send race is polled first. A fetch puts a request, a
 * cancel sender and a cancel receiver into the resource table; send, read and cancel then take
 * entries out or add a response. The tests follow this through the table's size, the types held
 * under an id, and error messages that name the id that was not found.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <deque>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "custom-plugins/http/commands.hpp"
#include "framework/base64.hpp"
#include "framework/json/node.hpp"

namespace quolm::http {
namespace {

// The fake engine: each request's exchange is finished by the test.
struct FakeExchange {
  // Filled when the operation starts and kept here, so a test can deliver the answer at a moment
  // of its choosing, even after the operation is gone.
  ResponseCallback done;
  bool started = false;
  bool abandoned = false;
};

class FakeOperation final : public Operation {
 public:
  explicit FakeOperation(std::shared_ptr<FakeExchange> exchange) : exchange_(std::move(exchange)) {}
  ~FakeOperation() override {
    // Calling done does not clear it here, so the flag is also raised when an operation is
    // destroyed after its answer. It means "dropped in progress" only in a test that has not yet
    // completed the exchange.
    if (exchange_->started && exchange_->done) exchange_->abandoned = true;
  }
  void start(ResponseCallback done) override {
    exchange_->started = true;
    exchange_->done = std::move(done);
  }

 private:
  // Shared with Bench, so the flags can still be read once the commands have destroyed the
  // operation.
  std::shared_ptr<FakeExchange> exchange_;
};

class FakeResponse final : public Response {
 public:
  explicit FakeResponse(std::string body) : body_(std::move(body)) {}
  // The callback runs inside the call, so reading a fake body needs no wake-up.
  void read_body(BodyCallback done) override { done(Bytes(body_.begin(), body_.end())); }

 private:
  std::string body_;
};

std::unique_ptr<Response> response(std::uint16_t status, std::vector<HeaderPair> headers, std::string body = "") {
  auto out = std::make_unique<FakeResponse>(std::move(body));
  out->status = status;
  out->headers = std::move(headers);
  // The url is fixed, whatever the request asked for, so the expected heads below can spell it
  // out.
  out->url = "https://api.quolm.test/v3/me";
  return out;
}

// Commands against a fake engine, a queue of wake-ups the test runs, and a scripted coin.
class Bench {
 public:
  Bench()
      : commands_(
            [this](NetworkRequest) {
              // One exchange is added per operation, so an index counts operations in the order
              // they were made. The operation is made during fetch, which is why exchange() can be
              // used before a send.
              exchanges_.push_back(std::make_shared<FakeExchange>());
              return std::make_unique<FakeOperation>(exchanges_.back());
            },
            [this](std::function<void()> fn) { wakeups_.push_back(std::move(fn)); },
            [this] { return operation_first_; }) {
    context_.scope_allows = [](const Url&) { return true; };
  }

  ResourceId fetch(std::string_view url = "https://api.quolm.test/v3/me") {
    // Doubled braces are fmt's escape for single ones. The config goes through the JSON reader in
    // argument mode, so the tests cover that reading step too.
    auto node = json::parse(fmt::format(R"({{"method":"GET","url":"{}","headers":[]}})", url));
    auto config = json::read_value<ClientConfig>(*node, json::Mode::kArgument);
    auto id = commands_.fetch(table(), std::move(*config), context_);
    EXPECT_TRUE(id) << id.error().message;
    return *id;
  }

  // Starts a send; its answer lands in the returned slot once the race settles.
  std::shared_ptr<std::optional<quolm::Result<std::string>>> send(ResourceId rid) {
    // The callback may run long after this method has returned, so it shares ownership of the
    // slot. An empty optional means no answer yet; once filled, **slot is the result and ***slot
    // the head's JSON text.
    auto slot = std::make_shared<std::optional<quolm::Result<std::string>>>();
    commands_.fetch_send(view_, rid, [slot](quolm::Result<std::string> r) { *slot = std::move(r); });
    return slot;
  }

  // For sends that can settle without the test finishing an exchange: wrong or spent ids, earlier
  // cancels and data: URLs. Any other send would still be pending after the wake-ups and fail the
  // expectation.
  quolm::Result<std::string> send_now(ResourceId rid) {
    auto slot = send(rid);
    run_wakeups();
    EXPECT_TRUE(slot->has_value());
    return slot->has_value() ? std::move(**slot) : quolm::fail("pending");
  }

  // The body's bytes, decoded from the JSON text the page would get.
  quolm::Result<std::string> read_body(ResourceId rid) {
    // The callback writes to this local by reference and the result is used right after the call,
    // so the read must answer before it returns, as the fake response does.
    std::optional<quolm::Result<std::string>> out;
    commands_.fetch_read_body(view_, rid, [&](quolm::Result<std::string> r) { out = std::move(r); });
    if (!*out) return std::move(*out);
    const std::string& text = **out;
    EXPECT_TRUE(text.size() >= 2 && text.front() == '"' && text.back() == '"') << text;
    // Drops the two quotes before decoding. The body "body" arrives as a quoted Ym9keQ==, 10
    // characters in all, of which the middle 8 are base64.
    auto bytes = framework::decode_base64(std::string_view(text).substr(1, text.size() - 2));
    EXPECT_TRUE(bytes) << text;
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }

  quolm::Result<void> cancel(ResourceId rid) { return commands_.fetch_cancel(table(), rid); }
  void cancel_body(ResourceId rid) { BridgeCommands::fetch_cancel_body(table(), rid); }

  void run_wakeups() {
    while (!wakeups_.empty()) {
      // The function is moved out and popped before it is called, because it may push further
      // wake-ups onto the same queue. The loop goes on until those have run as well.
      auto fn = std::move(wakeups_.front());
      wakeups_.pop_front();
      fn();
    }
  }

  framework::ResourceTable& table() { return view_->resources(); }
  FakeExchange& exchange(std::size_t i = 0) { return *exchanges_.at(i); }
  // Delivers the answer but runs no wake-ups, so a test can still add a cancel before the race is
  // looked at.
  void complete(std::unique_ptr<Response> r, std::size_t i = 0) { exchange(i).done(std::move(r)); }
  void coin(bool operation_first) { operation_first_ = operation_first; }
  FetchContext& context() { return context_; }

  template <class T>
  bool holds(ResourceId id) {
    return static_cast<bool>(table().get<T>(id));
  }

 private:
  std::shared_ptr<framework::Webview> view_ = std::make_shared<framework::Webview>("main", "main");
  std::vector<std::shared_ptr<FakeExchange>> exchanges_;
  std::deque<std::function<void()>> wakeups_;
  bool operation_first_ = true;
  // Declared after the state that its callbacks reach through this, so it is built later and
  // destroyed earlier than that state.
  BridgeCommands commands_;
  FetchContext context_;
};

std::string invalid(ResourceId id) { return fmt::format("The resource id {} is invalid.", id); }

ResourceId rid_of(const std::string& head_json) { return nlohmann::json::parse(head_json)["rid"].get<ResourceId>(); }

TEST(FetchResources, FetchRegistersThreeEntries) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  ASSERT_EQ(bench.table().size(), 3u);
  // The caller of fetch gets the request's id alone; the ids of the two cancel halves are found
  // through the request entry.
  auto request = bench.table().get<FetchRequest>(rid);
  ASSERT_TRUE(request);
  const ResourceId sender = (*request)->sender_id();
  const ResourceId receiver = (*request)->receiver_id();
  EXPECT_NE(sender, rid);
  EXPECT_NE(receiver, rid);
  EXPECT_NE(sender, receiver);
  EXPECT_TRUE(bench.holds<AbortSender>(sender));
  EXPECT_TRUE(bench.holds<AbortRecveiver>(receiver));
  EXPECT_FALSE(bench.exchange().started);  // nothing runs before the send
}

// Follows the table through one exchange. It holds 3 entries after the fetch and 3 after the send,
// as the receiver left and the response came in. Reading the body takes the response out, leaving
// 2, the cancel takes the sender, leaving 1, and closing the request leaves 0.
TEST(FetchResources, LifecycleOfOneRequest) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  const ResourceId sender = (*bench.table().get<FetchRequest>(rid))->sender_id();
  const ResourceId receiver = (*bench.table().get<FetchRequest>(rid))->receiver_id();

  // A body read by the request id names that id and leaves the request usable.
  auto wrong = bench.read_body(rid);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, invalid(rid));

  auto pending = bench.send(rid);
  EXPECT_FALSE(bench.holds<AbortRecveiver>(receiver));  // taken as the send began
  EXPECT_TRUE(bench.holds<FetchRequest>(rid));
  EXPECT_TRUE(bench.holds<AbortSender>(sender));
  bench.complete(response(200, {{"content-type", "text/plain"}}, "body"));
  bench.run_wakeups();
  ASSERT_TRUE(pending->has_value() && **pending);
  const ResourceId response_id = rid_of(***pending);
  EXPECT_EQ(bench.table().size(), 3u);  // request (spent), sender, response
  EXPECT_TRUE(bench.holds<FetchResponse>(response_id));

  // A send by the response id names it and leaves the response readable.
  auto misdirected = bench.send_now(response_id);
  ASSERT_FALSE(misdirected);
  EXPECT_EQ(misdirected.error().message, invalid(response_id));
  // A second send names the cancel receiver.
  auto again = bench.send_now(rid);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, invalid(receiver));

  auto body = bench.read_body(response_id);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "body");
  auto twice = bench.read_body(response_id);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, invalid(response_id));

  // After a completed send the request still answers a cancel; a second names the sender.
  EXPECT_TRUE(bench.cancel(rid));
  EXPECT_FALSE(bench.holds<AbortSender>(sender));
  auto second_cancel = bench.cancel(rid);
  ASSERT_FALSE(second_cancel);
  EXPECT_EQ(second_cancel.error().message, invalid(sender));
  EXPECT_EQ(bench.table().size(), 1u);  // the spent request stays until closed
  bench.cancel_body(rid);
  EXPECT_EQ(bench.table().size(), 0u);
  bench.cancel_body(rid);  // closing nothing is no failure
}

// A failed exchange registers no response, so the request and the sender remain. The receiver is
// not put back either, so the same request cannot be sent again and a retry needs a new fetch.
TEST(FetchResources, NetworkErrorLeavesRequestAndSender) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  const ResourceId receiver = (*bench.table().get<FetchRequest>(rid))->receiver_id();
  auto pending = bench.send(rid);
  bench.exchange().done(tl::unexpected(network_error("error sending request for url (x)")));
  bench.run_wakeups();
  ASSERT_TRUE(pending->has_value());
  ASSERT_FALSE(**pending);
  EXPECT_EQ((*pending)->error().message, "error sending request for url (x)");
  EXPECT_EQ(bench.table().size(), 2u);
  auto again = bench.send_now(rid);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, invalid(receiver));
}

// Closing removes just the entry it names, so 2 of the 3 stay. A send and a cancel both start from
// the request entry, so each fails on the request's own id although the halves are still there.
TEST(FetchResources, CancelBodyOnTheRequestLeavesItsCancelHalves) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  bench.cancel_body(rid);
  EXPECT_EQ(bench.table().size(), 2u);
  auto send = bench.send_now(rid);
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().message, invalid(rid));
  auto cancel = bench.cancel(rid);
  ASSERT_FALSE(cancel);
  EXPECT_EQ(cancel.error().message, invalid(rid));
}

// A running send does not depend on the request's table entry: with that entry closed halfway, the
// response is still registered and its id delivered.
TEST(FetchResources, CancelBodyWhileSendingLetsTheSendFinish) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  auto pending = bench.send(rid);
  bench.cancel_body(rid);
  bench.complete(response(204, {}));
  bench.run_wakeups();
  ASSERT_TRUE(pending->has_value() && **pending);
  EXPECT_TRUE(bench.holds<FetchResponse>(rid_of(***pending)));
}

// The coin is left at "operation first", yet the cancel wins: the exchange has no answer when it
// is polled, while the cancel is already there. The send then clears the table of this request.
TEST(FetchCancel, BeforeTheSendNothingIsExchanged) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  ASSERT_TRUE(bench.cancel(rid));
  auto send = bench.send_now(rid);
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().message, "Request canceled");
  EXPECT_EQ(bench.table().size(), 0u);
  // Both ways are accepted: an exchange that was never started, or one started and dropped at
  // once.
  EXPECT_TRUE(bench.exchange().abandoned || !bench.exchange().started);
}

TEST(FetchCancel, WhileWaitingEndsTheSendAndTheRequest) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  auto pending = bench.send(rid);
  // With neither side ready, running the wake-ups must leave the send pending and not settle it
  // with an error.
  bench.run_wakeups();
  EXPECT_FALSE(pending->has_value());
  ASSERT_TRUE(bench.cancel(rid));
  bench.run_wakeups();
  ASSERT_TRUE(pending->has_value());
  ASSERT_FALSE(**pending);
  EXPECT_EQ((*pending)->error().message, "Request canceled");
  EXPECT_TRUE(bench.exchange().abandoned);  // the exchange in progress was dropped
  EXPECT_EQ(bench.table().size(), 0u);
  // Elements of a braced list are evaluated from left to right, so the send is tried before the
  // cancel. Both must name the request, as its entry went away with the cancelled send.
  for (auto failure : {bench.send_now(rid).error().message, bench.cancel(rid).error().message}) {
    EXPECT_EQ(failure, invalid(rid));
  }
  // A late answer from the abandoned exchange reaches nobody.
  bench.complete(response(200, {}));
  bench.run_wakeups();
  EXPECT_EQ(bench.table().size(), 0u);
}

// Dropping the sender's entry without a cancel command has the same effect on the waiting send, so
// the sender must not be closed while the answer is still wanted.
TEST(FetchCancel, ClosingTheSenderCountsAsCancel) {
  Bench bench;
  const ResourceId rid = bench.fetch();
  const ResourceId sender = (*bench.table().get<FetchRequest>(rid))->sender_id();
  auto pending = bench.send(rid);
  bench.cancel_body(sender);
  bench.run_wakeups();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->error().message, "Request canceled");
}

TEST(FetchSendRace, BothSidesReadyAtOneWakeUpTheCoinDecides) {
  for (const bool operation_first : {true, false}) {
    SCOPED_TRACE(operation_first ? "request polled first" : "cancel polled first");
    Bench bench;
    bench.coin(operation_first);
    const ResourceId rid = bench.fetch();
    auto pending = bench.send(rid);
    bench.complete(response(200, {}));
    // The cancel comes after the answer but before any wake-up runs. If the queue were drained in
    // between, the answer would settle the race alone and the coin would not matter.
    ASSERT_TRUE(bench.cancel(rid));
    bench.run_wakeups();  // one wake-up finds both sides complete
    ASSERT_TRUE(pending->has_value());
    if (operation_first) {
      ASSERT_TRUE(**pending);
      EXPECT_TRUE(bench.holds<FetchResponse>(rid_of(***pending)));
      EXPECT_TRUE(bench.holds<FetchRequest>(rid));
    } else {
      ASSERT_FALSE(**pending);
      EXPECT_EQ((*pending)->error().message, "Request canceled");
      // When the cancel wins, the finished response is thrown away unregistered and the request
      // goes too; when the operation wins, the request stays.
      EXPECT_EQ(bench.table().size(), 0u);
    }
  }
}

// A data: URL has its answer at once, unlike a network request, so even a cancel made before the
// send loses if the operation is polled first.
TEST(FetchSendRace, DataUrlAgainstAnEarlierCancel) {
  for (const bool operation_first : {true, false}) {
    SCOPED_TRACE(operation_first ? "request polled first" : "cancel polled first");
    Bench bench;
    bench.coin(operation_first);
    const ResourceId rid = bench.fetch("data:,hello%20there");
    ASSERT_TRUE(bench.cancel(rid));
    auto sent = bench.send_now(rid);
    if (!operation_first) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, "Request canceled");
      continue;
    }
    ASSERT_TRUE(sent) << sent.error().message;
    const auto head = nlohmann::json::parse(*sent);
    // The rid is read from the head and formatted back in, so the comparison covers the entire
    // text, key order included. A data: URL without a media type gets the default
    // text/plain;charset=US-ASCII.
    EXPECT_EQ(*sent, fmt::format(R"({{"status":200,"statusText":"OK","headers":[["content-type",)"
                                 R"("text/plain;charset=US-ASCII"]],"url":"about:blank","rid":{}}})",
                                 head["rid"].get<ResourceId>()));
    auto body = bench.read_body(head["rid"].get<ResourceId>());
    EXPECT_EQ(*body, "hello there");
  }
}

TEST(FetchSend, ResponseHeadShapeAndTexts) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::vector<HeaderPair> headers;
    std::string want;  // the head without its rid, or the failure text
    bool ok;
  };
  // In "caf\xe9!" the byte at index 3 opens a three-byte sequence that "!" cannot continue, so it
  // is invalid. In "ab\xe2\x82" the text ends before the third byte, so the sequence from index 2
  // is incomplete.
  const std::vector<Case> cases = {
      {"teapot", 418, {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}},
       R"({"status":418,"statusText":"I'm a teapot","headers":[["set-cookie","a=1"],["set-cookie","b=2"]],)"
       R"("url":"https://api.quolm.test/v3/me")", true},
      {"no phrase", 299, {}, R"({"status":299,"statusText":"","headers":[],"url":"https://api.quolm.test/v3/me")", true},
      {"203 without hyphen", 203, {},
       R"({"status":203,"statusText":"Non Authoritative Information","headers":[],"url":"https://api.quolm.test/v3/me")",
       true},
      {"UTF-8 value passes", 200, {{"x-name", "Zo\xc3\xab"}},
       R"({"status":200,"statusText":"OK","headers":[["x-name","Zoë"]],"url":"https://api.quolm.test/v3/me")", true},
      {"Latin-1 byte", 200, {{"x-ok", "fine"}, {"x-name", "caf\xe9!"}}, "invalid utf-8 sequence of 1 bytes from index 3",
       false},
      {"cut short", 200, {{"x-name", "ab\xe2\x82"}}, "incomplete utf-8 byte sequence from index 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    const ResourceId rid = bench.fetch();
    auto pending = bench.send(rid);
    bench.complete(response(c.status, c.headers));
    bench.run_wakeups();
    ASSERT_TRUE(pending->has_value());
    const auto& got = **pending;
    // Checked with an assertion first, because what follows reads either the error or the value,
    // and only one of them exists.
    ASSERT_EQ(static_cast<bool>(got), c.ok);
    if (!c.ok) {
      EXPECT_EQ(got.error().message, c.want);
      EXPECT_EQ(got.error().code, static_cast<int>(BridgeErrorKind::kTextDecoding));
      EXPECT_EQ(bench.table().size(), 2u);  // nothing registered
      continue;
    }
    // Expected heads are written without their closing brace. With rid 7, the text added here is
    // ,"rid":7} and completes the object.
    EXPECT_EQ(*got, c.want + fmt::format(R"(,"rid":{}}})", rid_of(*got)));
  }
}

TEST(FetchSend, ReasonPhrasesAndBase64) {
  EXPECT_EQ(reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(reason_phrase(422), "Unprocessable Entity");
  EXPECT_EQ(reason_phrase(511), "Network Authentication Required");
  EXPECT_EQ(reason_phrase(100), "Continue");
  // Codes without a phrase give an empty string, not an error.
  EXPECT_EQ(reason_phrase(306), "");
  EXPECT_EQ(reason_phrase(0), "");
}

TEST(BodyAnswer, Base64JsonStringMatchesOpenSsl) {
  EXPECT_EQ(base64_json_string({}), R"("")");
  EXPECT_EQ(base64_json_string({'f'}), R"("Zg==")");
  EXPECT_EQ(base64_json_string({'f', 'o'}), R"("Zm8=")");
  EXPECT_EQ(base64_json_string({'f', 'o', 'o'}), R"("Zm9v")");
  // FF EE 00 gives /+4A, which has both symbols outside letters and digits, and the single byte
  // left over gives AQ==.
  EXPECT_EQ(base64_json_string({0xFF, 0xEE, 0x00, 0x01}), R"("/+4AAQ==")");
  // Odd sizes, and a megabyte of every byte value.
  for (std::size_t size : {3071u, 3072u, 3073u, 3074u, 6144u, 6146u, 1024u * 1024u + 1u}) {
    SCOPED_TRACE(size);
    Bytes bytes(size);
    // The second term shifts the pattern every 251 bytes, so it does not simply repeat every 256
    // and misplaced blocks show up.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // Base64 takes 4 characters per started group of 3 bytes, and EVP_EncodeBlock adds a
    // terminating null: 3071 bytes need 4096 + 1. The returned length leaves the null out, so the
    // resize removes it.
    std::string want(4 * ((size + 2) / 3) + 1, '\0');
    want.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()), bytes.data(), static_cast<int>(size))));
    EXPECT_EQ(base64_json_string(bytes), '"' + want + '"');
  }
}

TEST(FetchPreparation, DataUrlFailuresAndNoScope) {
  Bench bench;
  bench.context().scope_allows = {};  // data: URLs need no scope
  struct Case {
    const char* url;
    std::string want;
  };
  // The first URL lacks the comma that separates the media type from the data; the second has it,
  // but its data is not base64.
  const std::vector<Case> cases = {
      {"data:text/plain", "failed to process data url"},
      {"data:;base64,%%%", "failed to decode data url into bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto node = json::parse(fmt::format(R"({{"method":"GET","url":"{}","headers":[]}})", c.url));
    // Three empty callbacks are enough, as a data: URL that fails to decode needs no engine,
    // wake-up or coin.
    auto id = BridgeCommands({}, {}, {}).fetch(bench.table(), *json::read_value<ClientConfig>(*node, json::Mode::kArgument),
                                                bench.context());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, c.want);
  }
  EXPECT_NE(bench.fetch("data:,x"), 0u);
}

}  // namespace
}  // namespace quolm::http
