#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The interface's files as the build embeds them: brotli-compressed, looked up by exact path.
namespace quolm::manifest {

enum class HashKind { kScript, kStyle };

// "'sha256-<base64>'" of a file's (or an inline element's) uncompressed bytes.
struct HashEntry {
  HashKind kind;
  std::string_view text;
};

struct AssetFile {
  std::string_view path;        // "/index.html", "/assets/index-BnlJ5xQi.js"
  std::string_view compressed;  // one complete brotli stream
  std::size_t size;             // uncompressed bytes
};

struct DocumentHashes {
  std::string_view path;
  std::span<const HashEntry> hashes;  // inline scripts and styles of that document
};

// Immutable once built; read from any thread without a lock.
struct AssetTable {
  std::span<const AssetFile> files;          // sorted by path (byte order)
  std::span<const HashEntry> script_hashes;  // one per script file, ascending by text
  std::span<const DocumentHashes> documents;  // sorted by path

  // Exact, case-sensitive match of the whole path; nullptr when absent.
  const AssetFile* find(std::string_view path) const;
  // The inline entries of one HTML document (none for an unknown document).
  std::span<const HashEntry> document_hashes(std::string_view path) const;
};

}  // namespace quolm::manifest
