#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "manifest/manifest.hpp"

// The application origin's file server: path rules, decompression, content types and the CSP.
// No toolkit code: the scheme handler of the host wraps it. Thread: any (the table is immutable).
namespace quolm::host {

enum class AssetCode { kDecompress = 70 };

struct AssetResponse {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // HTML documents only
};

// "/a%20b/" -> "/a b"; a trailing "/" is removed and %-escapes decoded (an invalid escape stays as it is).
std::string normalize_request_path(std::string_view raw_path);

// The content type that follows from a file's name (and, for unknown names, its first bytes).
std::string content_type_for(std::string_view path, std::string_view body);

// Brotli-decodes one stream into `out` (resized to `expected_size`, its memory reused); a
// stream that does not decode (or is longer than `expected_size`) fails.
Result<void> decompress_into(std::string_view compressed, std::size_t expected_size, std::string& out);
Result<std::string> decompress(std::string_view compressed, std::size_t expected_size);

// Output buffers handed back once their reader is done, so that serving a file writes into
// memory that is already mapped instead of faulting in fresh pages each time. Keeps a few.
// Thread: any.
class BufferPool {
 public:
  // A buffer to fill; its contents are unspecified.
  std::string take(std::size_t size);
  void give_back(std::string buffer) noexcept;

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

class AssetServer {
 public:
  AssetServer(const manifest::AssetTable& table, const manifest::SecurityPolicy& policy);

  // Looks the path up as it is, then with ".html", then with "/index.html"; anything else gets the
  // interface document ("Asset `{}` not found; fallback to index.html" at debug level). The body
  // comes from buffers(); hand it back there when the reader is done with it.
  Result<AssetResponse> serve(std::string_view raw_path) const;

  // Outlives the server for readers that finish after it.
  const std::shared_ptr<BufferPool>& buffers() const { return buffers_; }

 private:
  const manifest::AssetTable& table_;
  const manifest::SecurityPolicy& policy_;
  std::shared_ptr<BufferPool> buffers_ = std::make_shared<BufferPool>();
};

}  // namespace quolm::host
