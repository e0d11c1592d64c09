// Parses arbitrary bytes as a URL, alone and against bases; every URL that parses must read
// back unchanged from its own serialization.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "custom-plugins/http/data_url.hpp"
#include "custom-plugins/http/url.hpp"

using quolm::http::Url;

namespace {

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  if (!again || again->href() != href) std::abort();
  (void)url.origin();
  (void)url.host();
  (void)url.search();
  (void)url.hash();
  if (url.scheme() == "data") (void)quolm::http::process_data_url(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Url kBases[] = {*Url::parse("http://user:pw@example.com:8080/a/b/c?q#f"),
                               *Url::parse("file:///C:/dir/file"), *Url::parse("other-scheme://host/a/b"),
                               *Url::parse("mailto:user@example.com")};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = Url::parse(input)) check_round_trip(*url);
  for (const Url& base : kBases) {
    if (auto url = Url::parse(input, &base)) check_round_trip(*url);
  }
  return 0;
}
