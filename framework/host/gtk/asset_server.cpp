/*
 * Answers a request path with a file from the asset table: the path is normalized, looked up with
 * fallbacks, decompressed with Brotli into a pooled buffer, then given a content type and, for
 * HTML, a CSP. AssetServer::serve drives the free functions in that order. BufferPool lends out
 * strings that the reader returns after use, and its mutex covers the list of spares. The table
 * and the policy are held by reference, so both must outlive the server.
 */
#include "framework/host/gtk/asset_server.hpp"

#include <brotli/decode.h>

#include <array>

#include "framework/log.hpp"

namespace quolm::host {

namespace {

constexpr std::string_view kTarget = "quolm_framework::assets";
constexpr std::string_view kDocument = "/index.html";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowers `text` alone, so `suffix` must be given in lower case.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const char a = text[text.size() - suffix.size() + i];
    const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
    if (lower != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::string normalize_request_path(std::string_view raw) {
  // One slash goes, not all of them: "/" becomes empty, which serve() answers with the document,
  // while "/a//" becomes "/a/".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // An escape needs two characters after the '%': in "a%20" i is 1 and 3 < 4 holds, in "a%2" 3 <
    // 3 does not and the '%' is copied.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Decoded characters are not scanned again, so "%2541" gives "%41" and not "A".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  struct Type {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Type, 16> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The name decides before the bytes do. The order of entries does not matter, as no suffix in
  // the table is the ending of another.
  for (const auto& t : kTypes) {
    if (ends_with_ci(path, t.suffix)) return std::string(t.type);
  }
  if (body.starts_with("\x89PNG")) return "image/png";
  if (body.starts_with("<!DOCTYPE html") || body.starts_with("<!doctype html") || body.starts_with("<html")) {
    return "text/html";
  }
  return "application/octet-stream";
}

Result<void> decompress_into(std::string_view compressed, std::size_t expected_size, std::string& out) {
  out.resize(expected_size);
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                              &size, reinterpret_cast<uint8_t*>(out.data()));
  // `size` went in as the room in `out` and came back as the bytes written. A stream that is too
  // long fails for lack of room, but one that is too short succeeds with a smaller `size`, so both
  // tests are needed.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != expected_size) {
    return fail(AssetCode::kDecompress, "the embedded file does not decompress");
  }
  return {};
}

Result<std::string> decompress(std::string_view compressed, std::size_t expected_size) {
  std::string out;
  if (auto r = decompress_into(compressed, expected_size, out); !r) return tl::unexpected(r.error());
  return out;
}

std::string BufferPool::take(std::size_t size) {
  std::string buffer;
  {
    std::lock_guard lock(mutex_);
    // The smallest spare that holds `size`; else the largest, which grows.
    auto best = spare_.end();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      const bool fits = it->capacity() >= size;
      // With spares of 10, 50 and 30 and a `size` of 20, 10 is taken first, 50 replaces it because
      // it fits, and 30 replaces 50 as the tighter fit. With a `size` of 60 nothing fits and 50
      // wins as the largest.
      if (best == spare_.end()) {
        best = it;
      } else if (fits && (best->capacity() < size || it->capacity() < best->capacity())) {
        best = it;
      } else if (!fits && best->capacity() < size && it->capacity() > best->capacity()) {
        best = it;
      }
    }
    if (best != spare_.end()) {
      buffer = std::move(*best);
      spare_.erase(best);
    }
  }
  // A spare is kept at its full capacity, so shrinking it writes nothing.
  buffer.resize(size);
  return buffer;
}

void BufferPool::give_back(std::string buffer) noexcept {
  try {
    // Growing to the capacity never reallocates, and any filling it does happens before the lock
    // is taken, so other threads do not wait for it.
    buffer.resize(buffer.capacity());
    std::lock_guard lock(mutex_);
    if (spare_.size() < kKept) {
      spare_.push_back(std::move(buffer));
      return;
    }
    // Full: keep the larger buffers, they serve every file.
    auto smallest = spare_.begin();
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->capacity() < smallest->capacity()) smallest = it;
    }
    // On a tie the spare stays, and the buffer handed in is freed on return.
    if (smallest->capacity() < buffer.capacity()) *smallest = std::move(buffer);
  } catch (...) {
    // Not kept; it is freed.
  }
}

AssetServer::AssetServer(const manifest::AssetTable& table, const manifest::SecurityPolicy& policy)
    : table_(table), policy_(policy) {}

Result<AssetResponse> AssetServer::serve(std::string_view raw_path) const {
  std::string path = normalize_request_path(raw_path);
  const manifest::AssetFile* file = nullptr;
  if (path.empty()) {
    file = table_.find(kDocument);
  } else {
    file = table_.find(path);
    if (!file) file = table_.find(path + ".html");
    if (!file) file = table_.find(path + "/index.html");
    if (!file) {
      QUOLM_DEBUG(kTarget, "Asset `{}` not found; fallback to index.html", path);
      file = table_.find(kDocument);
    }
  }
  if (!file) return fail(AssetCode::kDecompress, "the interface document is missing from the asset table");
  std::string body = buffers_->take(file->size);
  if (auto r = decompress_into(file->compressed, file->size, body); !r) {
    // The caller gets no response to take the buffer from, so it goes back here. On success it
    // leaves inside the response instead.
    buffers_->give_back(std::move(body));
    QUOLM_ERROR(kTarget, "serve: `{}` does not decompress", file->path);
    return tl::unexpected(r.error());
  }
  AssetResponse response;
  response.path = std::string(file->path);
  // Judged by the entry that answered, not by the request: "/about" served from "/about.html" is
  // text/html. It needs the decompressed body for names without a known suffix, so it comes before
  // the body is moved away.
  response.content_type = content_type_for(file->path, body);
  if (response.content_type == "text/html") {
    response.csp = manifest::csp_header(policy_, table_.script_hashes, table_.document_hashes(file->path));
  }
  response.body = std::move(body);
  return response;
}

}  // namespace quolm::host
