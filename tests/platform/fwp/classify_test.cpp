// The stand-in's arbitration within one sublayer: heaviest first, first full match decides.
#include <quolm/fwp/standin.hpp>

#include <gtest/gtest.h>

namespace {

using namespace quolm::fwp::standin;

constexpr GUID kSublayer = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

// Every filter made here sits in kSublayer, and the layer defaults to the IPv4 connect one, so a
// test names only what sets its filter apart. The weight goes in as an FWP_UINT8 value, the form
// in which classify compares it here.
Filter filter(std::uint64_t id, std::uint8_t weight, std::uint32_t action,
              std::vector<Condition> conditions, GUID layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4) {
  Filter f;
  f.id = id;
  f.layer = layer;
  f.sublayer = kSublayer;
  f.weight.type = FWP_UINT8;
  f.weight.number = weight;
  f.action = action;
  f.conditions = std::move(conditions);
  return f;
}

Condition v4_mask(std::uint32_t addr, std::uint32_t mask) {
  Condition c;
  c.field = FWPM_CONDITION_IP_REMOTE_ADDRESS;
  c.value.type = FWP_V4_ADDR_MASK;
  c.value.number = addr;
  c.value.mask = mask;
  return c;
}

Condition port(const GUID& field, std::uint16_t value) {
  Condition c;
  c.field = field;
  c.value.type = FWP_UINT16;
  c.value.number = value;
  return c;
}

TEST(FwpClassify, HeaviestMatchingFilterDecides) {
  State s;
  s.filters.push_back(filter(1, 2, FWP_ACTION_BLOCK, {v4_mask(0, 0)}));
  s.filters.push_back(filter(2, 3, FWP_ACTION_PERMIT, {v4_mask(0x7F000001, 0xFFFFFFFF)}));
  s.filters.push_back(filter(3, 10, FWP_ACTION_BLOCK, {port(FWPM_CONDITION_IP_REMOTE_PORT, 53)}));
  s.filters.push_back(filter(4, 15, FWP_ACTION_PERMIT, {v4_mask(0xA9FE0000, 0xFFFF0000)}));
  // Another sublayer and another layer play no part.
  Filter elsewhere = filter(5, 15, FWP_ACTION_PERMIT, {v4_mask(0, 0)});
  // With weight 15 and a mask of 0 this filter would win every case if its sublayer were not
  // compared, and "anything else" would be permitted by 5 instead of blocked by 1.
  elsewhere.sublayer = GUID{};
  s.filters.push_back(elsewhere);
  s.filters.push_back(filter(6, 15, FWP_ACTION_PERMIT, {}, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4));

  struct Case {
    const char* name;
    std::uint32_t remote;
    std::uint16_t port;
    Decision want;
    std::uint64_t by;
  };
  const Case cases[] = {
      {"anything else", 0x08080808, 443, Decision::kBlock, 1},
      {"loopback", 0x7F000001, 443, Decision::kPermit, 2},
      {"loopback DNS", 0x7F000001, 53, Decision::kBlock, 3},
      {"link-local DNS", 0xA9FE0101, 53, Decision::kPermit, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    conn.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    conn.remote_v4 = c.remote;
    conn.remote_port = c.port;
    const auto v = classify(s, kSublayer, conn);
    EXPECT_EQ(v.decision, c.want);
    EXPECT_EQ(v.filter_id, c.by);
  }
}

// Local port 68 matches throughout, so only the protocol decides: 6 (TCP) leaves one of the two
// conditions unmet and 17 (UDP) meets both.
TEST(FwpClassify, AllConditionsMustMatchAndBlockWinsATie) {
  State s;
  s.filters.push_back(filter(1, 3, FWP_ACTION_PERMIT,
                             {port(FWPM_CONDITION_IP_LOCAL_PORT, 68), [] {
                                Condition c;
                                c.field = FWPM_CONDITION_IP_PROTOCOL;
                                c.value.type = FWP_UINT8;
                                c.value.number = 17;
                                return c;
                              }()}));
  Connection conn;
  conn.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  conn.local_port = 68;
  conn.protocol = 6;
  // No match is an answer of its own, distinct from a block.
  EXPECT_EQ(classify(s, kSublayer, conn).decision, Decision::kNoMatch);
  conn.protocol = 17;
  EXPECT_EQ(classify(s, kSublayer, conn).decision, Decision::kPermit);

  // The block has the same weight 3 as the permit and is added after it, so neither weight nor
  // being first can explain its win.
  s.filters.push_back(filter(2, 3, FWP_ACTION_BLOCK, {v4_mask(0, 0)}));
  EXPECT_EQ(classify(s, kSublayer, conn).decision, Decision::kBlock);
}

// A prefix of 7 ends inside the first byte. 0xFC (11111100) and 0xFD (11111101) share the leading
// 1111110, while 0xFE (11111110) differs in the seventh bit and 0xFB (11111011) in the sixth.
// Comparing whole bytes would wrongly refuse 0xFD.
TEST(FwpClassify, Ipv6PrefixesMatchBitByBit) {
  State s;
  Condition ula;
  ula.field = FWPM_CONDITION_IP_REMOTE_ADDRESS;
  ula.value.type = FWP_V6_ADDR_MASK;
  ula.value.bytes = Bytes(16, 0);
  ula.value.bytes[0] = 0xFC;
  ula.value.prefix = 7;
  s.filters.push_back(filter(1, 15, FWP_ACTION_PERMIT, {ula}, FWPM_LAYER_ALE_AUTH_CONNECT_V6));
  Connection conn;
  conn.layer = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  for (std::uint8_t first : {0xFC, 0xFD}) {
    conn.remote_v6[0] = first;
    EXPECT_EQ(classify(s, kSublayer, conn).decision, Decision::kPermit);
  }
  for (std::uint8_t first : {0xFE, 0xFB}) {
    conn.remote_v6[0] = first;
    EXPECT_EQ(classify(s, kSublayer, conn).decision, Decision::kNoMatch);
  }
}

}  // namespace
