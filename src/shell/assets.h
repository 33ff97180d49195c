// The asset lookup behind the page's origin: a request path, without its query
// string or fragment, names one embedded file, which is handed out decompressed
// with a content type taken from its extension. Nothing is read from disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_assets.h"

namespace kova::shell {

struct ServedAsset {
  std::string bytes;
  std::string mime_type;  // "text/html"
  std::string charset;    // "utf-8" for text, empty otherwise
};

// The key that a request path asks for: the query string and fragment dropped,
// percent escapes decoded, and the bare origin ("" or "/") read as the page.
std::string asset_key_for_path(std::string_view request_path);

// Content type by extension, case-insensitive; unknown extensions are served
// as opaque bytes.
std::string_view mime_type_for(std::string_view key);

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // The decompressed file for a request path, or nothing for an unknown path
  // (served as 404) and for a stream that does not decompress to its recorded
  // size (a damaged build is not served half a file).
  std::optional<ServedAsset> lookup(std::string_view request_path) const;

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::span<const EmbeddedAsset> entries_;
};

AssetTable page_asset_table();
AssetTable icon_asset_table();

}  // namespace kova::shell
