// What the filters of one sublayer decide for a connection: the engine's arbitration within a
// sublayer, for tests that check what a filter set means rather than how many filters it has.
#include <quolm/fwp/standin.hpp>

#include <algorithm>
#include <cstring>

namespace quolm::fwp::standin {
namespace {

// Compares bit by bit, highest bit of each byte first. With prefix 10 it checks all of byte 0 and
// the masks 0x80 and 0x40 of byte 1, so febf:: matches fe80::/10. Prefix 0 matches any address;
// the caller must pass 16 network bytes and a prefix of at most 128.
bool v6_prefix_match(const std::uint8_t* address, const Bytes& network, std::uint8_t prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const int byte = bit / 8;
    const int mask = 0x80 >> (bit % 8);
    if ((address[byte] & mask) != (network[static_cast<std::size_t>(byte)] & mask)) return false;
  }
  return true;
}

bool matches(const Condition& c, const Connection& conn) {
  const Value& v = c.value;
  if (c.match != FWP_MATCH_EQUAL) return false;
  if (c.field == FWPM_CONDITION_ALE_APP_ID) {
    // A connection without an application id matches no such condition, not even one with an empty
    // blob.
    return v.type == FWP_BYTE_BLOB_TYPE && !conn.app_id.empty() && v.bytes == conn.app_id;
  }
  if (c.field == FWPM_CONDITION_IP_REMOTE_ADDRESS) {
    switch (v.type) {
      case FWP_UINT32:
        return conn.remote_v4 == v.number;
      case FWP_V4_ADDR_MASK:
        return (conn.remote_v4 & v.mask) == (static_cast<std::uint32_t>(v.number) & v.mask);
      case FWP_BYTE_ARRAY16_TYPE:
        return v.bytes.size() == 16 && std::memcmp(conn.remote_v6, v.bytes.data(), 16) == 0;
      case FWP_V6_ADDR_MASK:
        return v.bytes.size() == 16 && v6_prefix_match(conn.remote_v6, v.bytes, v.prefix);
      default:
        return false;
    }
  }
  if (c.field == FWPM_CONDITION_IP_PROTOCOL) return v.type == FWP_UINT8 && conn.protocol == v.number;
  if (c.field == FWPM_CONDITION_IP_LOCAL_PORT) return v.type == FWP_UINT16 && conn.local_port == v.number;
  if (c.field == FWPM_CONDITION_IP_REMOTE_PORT) return v.type == FWP_UINT16 && conn.remote_port == v.number;
  if (c.field == FWPM_CONDITION_IP_LOCAL_INTERFACE) {
    return v.type == FWP_UINT64 && conn.local_interface == v.number;
  }
  return false;
}

// The engine's 64-bit weight: a 4-bit FWP_UINT8 weight takes the top bits.
std::uint64_t effective_weight(const Filter& f) {
  // 15 becomes 0xF000000000000000 and ties with a 64-bit weight of that value. copy_filter in
  // engine.cpp reports the same formula, so change both together.
  return f.weight.type == FWP_UINT8 ? (f.weight.number << 60) : f.weight.number;
}

}  // namespace

Verdict classify(const State& state, const GUID& sublayer, const Connection& connection) {
  std::vector<const Filter*> candidates;
  for (const auto& f : state.filters) {
    if (f.sublayer == sublayer && f.layer == connection.layer) candidates.push_back(&f);
  }
  // Heaviest first; at equal weight a block goes before a permit, and the stable sort keeps the
  // stored order for the rest.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Filter* a, const Filter* b) {
    const auto wa = effective_weight(*a);
    const auto wb = effective_weight(*b);
    if (wa != wb) return wa > wb;
    return a->action == FWP_ACTION_BLOCK && b->action != FWP_ACTION_BLOCK;
  });
  for (const Filter* f : candidates) {
    // A filter without conditions matches every connection on its layer, because all_of is true
    // for an empty range. The first full match decides and lighter filters are not looked at.
    const bool all = std::all_of(f->conditions.begin(), f->conditions.end(),
                                 [&](const Condition& c) { return matches(c, connection); });
    if (all) {
      return {f->action == FWP_ACTION_PERMIT ? Decision::kPermit : Decision::kBlock, f->id};
    }
  }
  // Reached when no filter of this sublayer and layer matched; the default Verdict stands for that
  // case.
  return {};
}

}  // namespace quolm::fwp::standin
