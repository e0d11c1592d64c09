// Any request path against the fixture page's asset table: the server always answers with one of
// the table's files (the interface document when nothing else fits), whole, with a content type,
// and with a CSP exactly when it is an HTML document. A path that names a file, with or without a
// trailing slash or with its bytes %-escaped, gets that file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "framework/host/gtk/asset_server.hpp"
#include "manifest/manifest.hpp"
#include "tests/support/fuzz_support.hpp"

const quolm::manifest::AssetTable& fixture_assets();

namespace {

using quolm::testing::check;

const quolm::host::AssetServer& server() {
  static const auto policy = quolm::manifest::security_policy();
  static const quolm::host::AssetServer instance(fixture_assets(), policy);
  return instance;
}

// Serves `path`; the file that answered.
std::string serve(std::string_view path) {
  auto response = server().serve(path);
  check(response.has_value());
  const auto* file = fixture_assets().find(response->path);
  check(file != nullptr && response->body.size() == file->size && !response->content_type.empty());
  check(response->csp.has_value() == (response->content_type == "text/html"));
  std::string served = response->path;
  server().buffers()->give_back(std::move(response->body));
  return served;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string path = quolm::host::normalize_request_path(raw);
  check(path.size() <= raw.size());
  const std::string served = serve(raw);
  check(served == path || served == path + ".html" || served == path + "/index.html" || served == "/index.html");
  if (fixture_assets().find(path) != nullptr) check(served == path);

  // The file the input's bytes pick, asked for in three spellings.
  const auto& files = fixture_assets().files;
  const auto& file = files[size % files.size()];
  std::string escaped;
  for (const char c : file.path) escaped += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  check(serve(file.path) == file.path);
  check(serve(std::string(file.path) + "/") == file.path);
  check(serve(escaped) == file.path);
  return 0;
}
