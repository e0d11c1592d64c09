/*
 * Compares a table of embedded, compressed files with the fixture directory on disk, and checks
 * the server that answers page paths from that table. The first test walks the directory and
 * requires the same files, bytes and script hashes in the table. The server tests build an
 * AssetServer over a table and a security policy, call serve() with a path, and look at the served
 * path, content type, policy and body. Served bodies can go back to the server's buffers for
 * reuse.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/host/gtk/asset_server.hpp"

// Declared at global scope because the same line inside quolm::host would declare a different
// function, and the link would fail.
const quolm::manifest::AssetTable& fixture_assets();

namespace quolm::host {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, which the
// size and content comparisons then expose.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a hash source as a content security policy spells it: base64 of the SHA-256 digest,
// inside single quotes. The hash covers the exact bytes, so one changed space gives another
// source.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // The 32 digest bytes encode to 44 characters plus a terminating NUL, so 64 is enough. The
  // returned count leaves out the NUL.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(AssetTable, EveryBuiltFileRoundTrips) {
  const auto& table = fixture_assets();
  std::size_t files = 0;
  std::vector<std::string> script_hashes;
  for (const auto& item : fs::recursive_directory_iterator(QUOLM_FIXTURE_DIR)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // Keys are rooted at the fixture directory and use forward slashes: assets/x.js below it
    // becomes /assets/x.js.
    const std::string key = "/" + item.path().lexically_relative(QUOLM_FIXTURE_DIR).generic_string();
    SCOPED_TRACE(key);
    const auto* file = table.find(key);
    ASSERT_NE(file, nullptr);
    const std::string original = read_file(item.path());
    EXPECT_EQ(file->size, original.size());
    auto body = decompress(file->compressed, file->size);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, original);
    if (item.path().extension() == ".js") script_hashes.push_back(sha256_source(original));
  }
  // The loop proves that each file on disk is in the table; equal counts rule out extra entries.
  EXPECT_EQ(table.files.size(), files);
  // Directory iteration has no fixed order, so these are sorted. The table's hashes are compared
  // as they stand, which requires the table to keep them sorted.
  std::sort(script_hashes.begin(), script_hashes.end());
  std::vector<std::string> table_hashes;
  for (const auto& h : table.script_hashes) {
    EXPECT_EQ(h.kind, manifest::HashKind::kScript);
    table_hashes.emplace_back(h.text);
  }
  EXPECT_EQ(table_hashes, script_hashes);
  // The one inline <style> of about.html is that document's own entry; index.html has none.
  EXPECT_TRUE(table.document_hashes("/index.html").empty());
  ASSERT_EQ(table.document_hashes("/about.html").size(), 1u);
  EXPECT_EQ(table.document_hashes("/about.html")[0].kind, manifest::HashKind::kStyle);
  // The hash is over the text between the style tags, without the tags.
  EXPECT_EQ(table.document_hashes("/about.html")[0].text, sha256_source("body{margin:0}"));
}

TEST(AssetServer, PathRulesAndFallback) {
  const auto policy = manifest::security_policy();
  const AssetServer server(fixture_assets(), policy);
  struct Case {
    const char* name;
    const char* path;
    const char* served;
    const char* type;
  };
  // Lookup is case-sensitive and works on the decoded path: %2D and %2e become a hyphen and a dot,
  // %2F a slash. A name may also match with .html or /index.html added, as /about and /guide do.
  // What matches nothing, or has a bad escape such as %G1, gets /index.html, so client-side routes
  // load the application.
  const std::vector<Case> cases = {
      {"empty", "", "/index.html", "text/html"},
      {"root", "/", "/index.html", "text/html"},
      {"document", "/index.html", "/index.html", "text/html"},
      {"script", "/assets/fixture-Fx1a2b3c.js", "/assets/fixture-Fx1a2b3c.js", "text/javascript"},
      {"style sheet", "/assets/fixture-St4d5e6f.css", "/assets/fixture-St4d5e6f.css", "text/css"},
      {"image", "/assets/flag-Ab_c-123.svg", "/assets/flag-Ab_c-123.svg", "image/svg+xml"},
      {"folder in capitals", "/ASSETS/fixture-Fx1a2b3c.js", "/index.html", "text/html"},
      {"extension in capitals", "/assets/fixture-Fx1a2b3c.JS", "/index.html", "text/html"},
      {"client-side route", "/menu_settings", "/index.html", "text/html"},
      {"route with a trailing slash", "/menu_settings/", "/index.html", "text/html"},
      {"name without .html", "/about", "/about.html", "text/html"},
      {"folder with index.html", "/guide", "/guide/index.html", "text/html"},
      {"folder with a trailing slash", "/guide/", "/guide/index.html", "text/html"},
      {"%-escapes", "/assets/fixture%2DFx1a2b3c%2ejs", "/assets/fixture-Fx1a2b3c.js", "text/javascript"},
      {"escaped slash", "/assets%2Ffixture-Fx1a2b3c.js", "/assets/fixture-Fx1a2b3c.js", "text/javascript"},
      {"broken escape", "/assets/fixture-Fx1a2b3c.js%G1", "/index.html", "text/html"},
      {"dot segments", "/assets/../index.html", "/index.html", "text/html"},
      {"no leading slash", "index.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = server.serve(c.path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->path, c.served);
    EXPECT_EQ(response->content_type, c.type);
    // The string_view makes this compare characters; two plain char pointers would compare
    // addresses. Only HTML responses carry a policy.
    EXPECT_EQ(response->csp.has_value(), std::string_view(c.type) == "text/html");
  }
}

TEST(AssetServer, DocumentsCarryThePolicyWithTheScriptHashes) {
  const auto policy = manifest::security_policy();
  const auto& table = fixture_assets();
  const AssetServer server(table, policy);
  auto response = server.serve("/index.html");
  ASSERT_TRUE(response && response->csp);
  const std::string& csp = *response->csp;
  // Cuts out one directive, from its name up to the next semicolon. Were it the last one, find
  // would return npos and substr would stop at the end of the string.
  const auto script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
  std::string want = "script-src 'self'";
  for (const auto& h : table.script_hashes) want += " " + std::string(h.text);
  EXPECT_EQ(script_src, want);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // Browsers ignore 'unsafe-inline' in a directive that also holds a hash, so none may follow
  // style-src. The search runs to the end of the policy, so script-src with its hashes has to come
  // earlier.
  EXPECT_EQ(csp.find("sha256", csp.find("style-src")), std::string::npos);
  EXPECT_NE(csp.find("frame-src 'none'"), std::string::npos);
}

TEST(AssetServer, ABrokenStreamIsAnErrorNotAFile) {
  using namespace std::string_view_literals;
  const manifest::AssetFile files[] = {{"/index.html", "not brotli at all"sv, 12}};
  const manifest::AssetTable table{files, {}, {}};
  const auto policy = manifest::security_policy();
  const AssetServer server(table, policy);
  // The path maps to the /index.html entry, which exists, so the failure comes from decompression
  // and not from lookup.
  auto response = server.serve("/");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "the embedded file does not decompress");
  // An intact stream is refused too when the stated size is one byte more than it yields.
  EXPECT_FALSE(decompress(fixture_assets().files[0].compressed, fixture_assets().files[0].size + 1));
}

// Bodies handed back are written again for later files, whatever their order of sizes, and
// each still comes out whole.
TEST(AssetServer, ServedBodiesReuseHandedBackBuffers) {
  const auto policy = manifest::security_policy();
  const AssetServer server(fixture_assets(), policy);
  std::vector<const manifest::AssetFile*> files;
  for (const auto& file : fixture_assets().files) files.push_back(&file);
  // Largest first, so the buffer from the first file has room for every later one and need not be
  // reallocated, which could move it.
  std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return a->size > b->size; });
  ASSERT_GE(files.size(), 2u);
  const char* largest_buffer = nullptr;
  for (int round = 0; round < 2; ++round) {
    for (const auto* file : files) {
      SCOPED_TRACE(file->path);
      auto response = server.serve(file->path);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->body, *decompress(file->compressed, file->size));
      // Only the address is remembered across rounds; it is compared and never read through.
      if (file == files.front()) {
        if (round == 1) {
          EXPECT_EQ(response->body.data(), largest_buffer);  // the same memory again
        }
        largest_buffer = response->body.data();
      }
      server.buffers()->give_back(std::move(response->body));
    }
  }
}

TEST(AssetServer, ContentTypeFromNameThenContent) {
  struct Case {
    const char* path;
    const char* body;
    const char* want;
  };
  // A known extension decides even with an empty body. Without one the leading bytes decide, and
  // unrecognised content becomes application/octet-stream.
  const std::vector<Case> cases = {
      {"/a.woff", "", "font/woff"},          {"/a.ico", "", "image/vnd.microsoft.icon"},
      {"/a.json", "", "application/json"},   {"/noext", "<!doctype html><p>", "text/html"},
      {"/noext", "\x89PNG\r\n", "image/png"}, {"/noext", "plain", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path, c.body), c.want);
  }
}

}  // namespace
}  // namespace quolm::host
