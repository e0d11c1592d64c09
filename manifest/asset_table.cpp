/*
 * Looks up embedded files and inline hashes by binary search, which finds entries only while both
 * lists stay sorted by path in byte order.
 */
#include "manifest/asset_table.hpp"

#include <algorithm>

namespace quolm::manifest {

const AssetFile* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const AssetFile& file, std::string_view key) { return file.path < key; });
  // lower_bound gives the first path not less than the key, which may be a different one.
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

std::span<const HashEntry> AssetTable::document_hashes(std::string_view path) const {
  auto it = std::lower_bound(documents.begin(), documents.end(), path,
                             [](const DocumentHashes& doc, std::string_view key) { return doc.path < key; });
  if (it == documents.end() || it->path != path) return {};
  return it->hashes;
}

}  // namespace quolm::manifest
