// Files built into the executable by tools/embed_assets: each one stored
// brotli-compressed under its path key ("/index.html"), sorted by key. A build
// without a brotli decoder (KOVA_ASSETS_STORED: Windows) stores them as they are.
#pragma once

#include <cstddef>

namespace kova::shell {

struct EmbeddedAsset {
  const char* key;
  const unsigned char* data;  // brotli stream, or the file itself when stored
  std::size_t size;           // bytes of the stream
  std::size_t original_size;  // bytes once decompressed
};

// The page (ui/), served to the web view.
extern const EmbeddedAsset page_assets[];
extern const std::size_t page_assets_count;

// The application icon in its sizes (icons/*.png), for the window.
extern const EmbeddedAsset icon_assets[];
extern const std::size_t icon_assets_count;

}  // namespace kova::shell
