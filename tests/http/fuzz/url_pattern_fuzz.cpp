// Compiles arbitrary bytes as a scope pattern and matches what compiles.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "custom-plugins/http/scope.hpp"
#include "custom-plugins/http/url_pattern.hpp"

using quolm::http::Url;
using quolm::http::UrlPattern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once, on the first call, and reused for later inputs. Each literal has to parse, because
  // the result is dereferenced unchecked.
  static const Url kUrls[] = {*Url::parse("https://api.quolm.test/v3/users?page=2#top"),
                              *Url::parse("http://user:pw@[::1]:8080/a%20b"), *Url::parse("data:text/plain,x"),
                              *Url::parse("https://xn--bcher-kva.test/")};
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Match results are discarded, so this looks for crashes and hangs, not for wrong answers.
  if (auto pattern = UrlPattern::compile(input)) {
    for (const Url& url : kUrls) (void)pattern->matches(url);
  }
  return 0;
}
