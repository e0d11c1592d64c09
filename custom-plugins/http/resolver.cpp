/*
 * Resolves host names by asking a fixed list of name servers through c-ares. A lookup tries the
 * cheapest source first: an IP literal, the hosts table, the cache and only then the network, with
 * A asked before AAAA and the first type that yields addresses ending the search. Each lookup that
 * needs the network makes its own channel, which drive runs with poll on the calling thread while
 * on_answer writes the outcome into a Query. An eventfd lets a cancel from another thread
 * interrupt that wait. Positive and negative answers are cached for the lifetime the reply allows.
 */
#include "custom-plugins/http/resolver.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "custom-plugins/http/dns_message.hpp"
#include "custom-plugins/http/errors.hpp"
#include "platform/fd/unique_fd.hpp"

namespace quolm::http {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;
constexpr int kClassIn = 1;
constexpr std::size_t kCacheEntries = 32;
// Caps the records taken from one reply; the parse calls get it as the capacity of their arrays.
constexpr int kMaxAddresses = 64;

void init_library_once() {
  static std::once_flag once;
  // The library's global set-up must come before the first channel; call_once makes concurrent
  // first lookups wait for it.
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

struct ChannelDeleter {
  // Destroying a channel ends its outstanding queries by calling on_answer, so their Query objects
  // must still be alive.
  void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

using platform::UniqueFd;

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A name the servers can be asked about: labels of 1 to 63 letters, digits, hyphens or
// underscores, 253 characters in all, one trailing dot allowed.
bool is_dns_name(std::string_view name) {
  // The dot is removed before the length test, so 253 characters plus a final dot pass. Only
  // lower-case letters are accepted, so callers lower-case the name first.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  // Refuses a name that still ends in a dot after one was removed, such as "a..".
  return label > 0;
}

// The outcome of one question, filled in by the library's callback.
struct Query {
  std::uint16_t type = kTypeA;
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<IpAddress> addresses;
  // The lowest lifetime among the addresses, or the negative lifetime when there are none; empty
  // when the reply gave neither.
  std::optional<std::uint32_t> ttl;
};

// Runs inside c-ares calls on the thread that drives or destroys the channel. It is noexcept and
// catches everything because an exception must not unwind through C code. Setting done first ends
// the loop in drive even when there is no reply to parse.
void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) noexcept {
  auto* query = static_cast<Query*>(arg);
  query->done = true;
  query->status = status;
  if (abuf == nullptr || alen <= 0) return;
  try {
    if (status == ARES_SUCCESS && query->type == kTypeA) {
      std::array<ares_addrttl, kMaxAddresses> records{};
      // The count goes in as the array's capacity and comes back as the number of records written.
      int count = kMaxAddresses;
      if (ares_parse_a_reply(abuf, alen, nullptr, records.data(), &count) != ARES_SUCCESS) count = 0;
      for (int i = 0; i < count; ++i) {
        query->addresses.push_back(IpAddress::v4(ntohl(records[static_cast<std::size_t>(i)].ipaddr.s_addr)));
        const auto ttl = static_cast<std::uint32_t>(std::max(0, records[static_cast<std::size_t>(i)].ttl));
        // The whole set expires with its shortest-lived record: lifetimes of 300 and 60 seconds
        // give 60.
        query->ttl = query->ttl ? std::min(*query->ttl, ttl) : ttl;
      }
    } else if (status == ARES_SUCCESS) {
      std::array<ares_addr6ttl, kMaxAddresses> records{};
      int count = kMaxAddresses;
      if (ares_parse_aaaa_reply(abuf, alen, nullptr, records.data(), &count) != ARES_SUCCESS) count = 0;
      for (int i = 0; i < count; ++i) {
        const auto& bytes = records[static_cast<std::size_t>(i)].ip6addr._S6_un._S6_u8;
        Ipv6Pieces pieces{};
        // Joins byte pairs in network order: 0x20 and 0x01 become the piece 0x2001.
        for (std::size_t p = 0; p < 8; ++p) pieces[p] = static_cast<std::uint16_t>((bytes[2 * p] << 8) | bytes[2 * p + 1]);
        query->addresses.push_back(IpAddress::v6(pieces));
        const auto ttl = static_cast<std::uint32_t>(std::max(0, records[static_cast<std::size_t>(i)].ttl));
        query->ttl = query->ttl ? std::min(*query->ttl, ttl) : ttl;
      }
    }
    if (query->addresses.empty() &&
        (status == ARES_SUCCESS || status == ARES_ENODATA || status == ARES_ENOTFOUND)) {
      query->ttl = negative_answer_ttl({abuf, static_cast<std::size_t>(alen)});
    }
  } catch (...) {
    // Drops a partly filled list, so that running out of memory counts as a failed query and not
    // as a short answer.
    query->addresses.clear();
    query->status = ARES_ENOMEM;
  }
}

// The channel for one lookup: the listed servers over UDP and every option set explicitly,
// so nothing of the system's resolver configuration or environment applies.
quolm::Result<ChannelPtr> make_channel(const std::vector<NameServer>& servers, const ResolverOptions& options) {
  init_library_once();
  ares_options opts{};
  // Each option also needs its mask bit; without it the library ignores the field and uses its own
  // default or the system's configuration.
  int mask = 0;
  // No search list, no HOSTALIASES, no retry over TCP; recursion desired, EDNS off.
  opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_IGNTC;
  mask |= ARES_OPT_FLAGS;
  opts.timeout = static_cast<int>(options.query_timeout.count());
  mask |= ARES_OPT_TIMEOUTMS;
  opts.tries = options.attempts;
  mask |= ARES_OPT_TRIES;
  opts.ndots = 1;
  mask |= ARES_OPT_NDOTS;
  opts.domains = nullptr;
  opts.ndomains = 0;
  mask |= ARES_OPT_DOMAINS;
  char lookups[] = "b";  // DNS only: the hosts file is read by us
  opts.lookups = lookups;
  mask |= ARES_OPT_LOOKUPS;
  // Left empty here because this option holds only IPv4 addresses without ports of their own; the
  // real list is set once the channel exists.
  opts.servers = nullptr;
  opts.nservers = 0;
  mask |= ARES_OPT_SERVERS;
  opts.sortlist = nullptr;
  opts.nsort = 0;
  mask |= ARES_OPT_SORTLIST;
  // Keeps the servers in the order given instead of spreading queries over them.
  mask |= ARES_OPT_NOROTATE;

  ares_channel raw = nullptr;
  const int rc = ares_init_options(&raw, &opts, mask);
  if (rc != ARES_SUCCESS) {
    return fail(HttpUrlErrc::kNameServerFailure, fmt::format("name resolver set-up failed: {}", ares_strerror(rc)));
  }
  ChannelPtr channel(raw);

  // Sized up front so that the next pointers into the vector stay valid. The library copies the
  // list, so the nodes may go when this function returns.
  std::vector<ares_addr_port_node> nodes(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    ares_addr_port_node& node = nodes[i];
    node.next = i + 1 < servers.size() ? &nodes[i + 1] : nullptr;
    const auto bytes = servers[i].address.bytes();
    if (servers[i].address.is_v4()) {
      node.family = AF_INET;
      std::memcpy(&node.addr.addr4, bytes.data(), 4);
    } else {
      node.family = AF_INET6;
      std::memcpy(&node.addr.addr6, bytes.data(), 16);
    }
    node.udp_port = servers[i].port;
    node.tcp_port = servers[i].port;
  }
  const int set = ares_set_servers_ports(channel.get(), nodes.empty() ? nullptr : nodes.data());
  if (set != ARES_SUCCESS) {
    return fail(HttpUrlErrc::kNameServerFailure, fmt::format("name resolver set-up failed: {}", ares_strerror(set)));
  }
  return channel;
}

enum class Wait : std::uint8_t { kAnswered, kTimedOut, kCancelled };

// Drives the channel until `query` is answered, the deadline passes or `wake_fd` is
// signalled by a cancel.
Wait drive(ares_channel channel, const Query& query, FixedNameServerResolver::Deadline deadline,
           const std::stop_token& cancel, int wake_fd) {
  while (!query.done) {
    if (cancel.stop_requested()) return Wait::kCancelled;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::kTimedOut;

    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int bits = ares_getsock(channel, sockets.data(), ARES_GETSOCK_MAXNUM);
    std::array<pollfd, ARES_GETSOCK_MAXNUM + 1> fds{};
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds[count++] = pollfd{sockets[static_cast<std::size_t>(i)], events, 0};
    }
    const nfds_t socket_count = count;
    // Always the last entry, beyond socket_count, so it ends the poll but is never passed to the
    // library. It need not be drained, as the next round returns on the stop request.
    fds[count++] = pollfd{wake_fd, POLLIN, 0};

    // Wait for the library's next time-out, but never past the deadline.
    const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    timeval cap{};
    // The clamp keeps the millisecond value within int: at most 2147482 seconds, which is
    // 2147483000 ms after rounding up, below the limit of 2147483647.
    cap.tv_sec = static_cast<decltype(cap.tv_sec)>(
        std::min<std::int64_t>(remaining.count() / 1000000, std::numeric_limits<int>::max() / 1000 - 1));
    cap.tv_usec = static_cast<decltype(cap.tv_usec)>(remaining.count() % 1000000);
    timeval tv{};
    const timeval* wait = ares_timeout(channel, &cap, &tv);
    // Rounds up, so that 200 microseconds wait 1 ms; rounding down would give 0 and spin until the
    // time is reached.
    const int ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);

    const int ready = ::poll(fds.data(), count, ms);
    if (ready < 0 && errno != EINTR) return Wait::kTimedOut;
    // After an interrupted poll ready is negative and revents means nothing, so the sockets are
    // skipped and only time-outs are handled.
    for (nfds_t i = 0; ready > 0 && i < socket_count; ++i) {
      // Errors and hang-ups count as readable so that the library reads the socket and meets the
      // error itself.
      const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (fds[i].revents & POLLOUT) != 0;
      if (readable || writable) {
        ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
    ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
  }
  return Wait::kAnswered;
}

}  // namespace

quolm::Result<NameServer> parse_name_server(std::string_view text) {
  const auto refuse = [&] { return fail(HttpUrlErrc::kInvalidName, fmt::format("invalid name server {}", text)); };
  // Tried first so that a bare IPv6 address is not split at one of its colons; the port is then
  // 53.
  if (auto plain = parse_ip_literal(text)) return NameServer{*plain, 53};
  std::string_view address_text;
  std::string_view port_text;
  if (text.starts_with("[")) {
    // Splits "[::1]:5353" into "[::1]", brackets included, and "5353".
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return refuse();
    address_text = text.substr(0, close + 1);
    port_text = text.substr(close + 2);
  } else {
    const std::size_t colon = text.find(':');
    // A second colon outside brackets is refused, because the port could not be told from the last
    // piece of an IPv6 address.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return refuse();
    address_text = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  const auto address = parse_ip_literal(address_text);
  // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
  // range check.
  if (!address || port_text.empty() || port_text.size() > 5) return refuse();
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return refuse();
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return refuse();
  return NameServer{*address, static_cast<std::uint16_t>(port)};
}

// The hosts table and the cache are built from options_, as the parameter has been moved from by
// then. Members are initialised in declaration order, so options_ has to be declared before both.
FixedNameServerResolver::FixedNameServerResolver(std::vector<NameServer> servers, ResolverOptions options)
    : servers_(std::move(servers)),
      options_(std::move(options)),
      hosts_(HostsTable::read(options_.hosts_file)),
      cache_(kCacheEntries, options_.now) {}

quolm::Result<std::vector<IpAddress>> FixedNameServerResolver::resolve(std::string_view host, Deadline deadline,
                                                                        std::stop_token cancel) {
  if (auto literal = parse_ip_literal(host)) return std::vector<IpAddress>{*literal};
  const std::string name = ascii_lowercase(host);
  if (!is_dns_name(name)) return fail(HttpUrlErrc::kInvalidName, fmt::format("{} is not a valid DNS name", host));
  if (auto listed = hosts_.lookup(name); !listed.empty()) return listed;

  if (servers_.empty()) {
    return fail(HttpUrlErrc::kNameServerFailure, fmt::format("no name server to ask for {}", host));
  }

  // The queries outlive the channel: destroying it runs pending callbacks into them.
  std::array<Query, 2> queries{};
  queries[0].type = kTypeA;
  queries[1].type = kTypeAaaa;
  ChannelPtr channel;
  std::optional<UniqueFd> wake;
  std::optional<std::stop_callback<std::function<void()>>> on_cancel;
  int failure = ARES_SUCCESS;

  // The deadline is one point in time shared by both questions, so a slow A query leaves less time
  // for AAAA.
  for (Query& query : queries) {
    if (auto cached = cache_.find(name, query.type)) {
      if (!cached->addresses.empty()) return std::move(cached->addresses);
      // A cached negative answer settles this type only; the other type is still looked up.
      continue;
    }
    // Made on the first cache miss and reused for the second question, so a lookup answered from
    // the cache opens no descriptors.
    if (!channel) {
      auto made = make_channel(servers_, options_);
      if (!made) return tl::unexpected(made.error());
      channel = std::move(*made);
      wake.emplace(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (wake->get() < 0) {
        return fail(HttpUrlErrc::kNameServerFailure, fmt::format("name resolver set-up failed: {}", std::strerror(errno)));
      }
      const int fd = wake->get();
      // If a stop was already requested, the callback runs right here and drive returns on its
      // first check. The descriptor is non-blocking, so the write cannot hold up the cancelling
      // thread.
      on_cancel.emplace(cancel, std::function<void()>([fd] {
                          const std::uint64_t one = 1;
                          [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
                        }));
    }
    // The library may call on_answer before this returns, for instance for a name it rejects;
    // drive then finds done set and returns at once.
    ares_query(channel.get(), name.c_str(), kClassIn, query.type, on_answer, &query);
    switch (drive(channel.get(), query, deadline, cancel, wake->get())) {
      case Wait::kAnswered:
        break;
      case Wait::kTimedOut:
        return fail(HttpUrlErrc::kTimedOut, fmt::format("name lookup for {} timed out", host));
      case Wait::kCancelled:
        return fail(HttpUrlErrc::kCancelled, fmt::format("name lookup for {} cancelled", host));
    }
    if (!query.addresses.empty()) {
      // Stores a copy before the list is moved out to the caller.
      cache_.store(name, query.type, {query.addresses}, std::chrono::seconds(query.ttl.value_or(0)));
      return std::move(query.addresses);
    }
    switch (query.status) {
      case ARES_SUCCESS:
      case ARES_ENODATA:
      case ARES_ENOTFOUND:
        // An empty list records that the name has no address of this type.
        cache_.store(name, query.type, {}, std::chrono::seconds(query.ttl.value_or(0)));
        break;
      case ARES_EBADNAME:
        return fail(HttpUrlErrc::kInvalidName, fmt::format("{} is not a valid DNS name", host));
      default:
        // Remembered rather than returned, since the other type may still yield an address.
        failure = query.status;
        break;
    }
  }
  // One failed question outweighs a negative answer to the other: if A fails and AAAA finds
  // nothing, an address may still exist, so the name is not reported as not found.
  if (failure != ARES_SUCCESS) {
    return fail(HttpUrlErrc::kNameServerFailure,
                fmt::format("name servers gave no answer for {}: {}", host, ares_strerror(failure)));
  }
  return fail(HttpUrlErrc::kNameNotFound, fmt::format("no address found for {}", host));
}

std::shared_ptr<FixedNameServerResolver> ClientBuilderHook::make_resolver() const {
  // Each call copies the settings into a new resolver with its own hosts table and cache.
  return std::make_shared<FixedNameServerResolver>(servers_, options_);
}

ClientBuilderHookPtr make_client_builder_hook(std::vector<NameServer> name_servers, ResolverOptions options) {
  return std::make_shared<const ClientBuilderHook>(std::move(name_servers), std::move(options));
}

}  // namespace quolm::http
