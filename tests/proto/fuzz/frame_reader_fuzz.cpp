// Any bytes from the server, split anywhere, end a call cleanly: the
// message-frame reader on its own, then the whole HTTP/2 session.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/grpc_reply.hpp"
#include "proto/grpc_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quolm::proto;
  if (size == 0) return 0;
  const std::size_t split = data[0] % (size);
  const std::span<const std::uint8_t> all(data + 1, size - 1);

  FrameReader reader;
  std::vector<Message> messages;
  if (!reader.feed(all.first(std::min(split, all.size())), 200, messages)) {
    (void)reader.feed(all.subspan(std::min(split, all.size())), 200, messages);
  }

  GrpcSession session({"http", "localhost", "fuzz"});
  auto reply = session.start_call("/wireguard.Wireguard/getStatus", {});
  Bytes out;
  session.take_output(out);
  // A valid server preface first, so the fuzzer reaches the frames after it.
  static const std::uint8_t kSettings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  if (!session.receive(kSettings)) (void)session.receive(all);
  session.take_output(out);
  session.close(std::nullopt);
  while (reply && reply->has_item()) (void)reply->pop();
  return 0;
}
