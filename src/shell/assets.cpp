/*
 * Maps a request path to an embedded file and hands it out whole. asset_key_for_path turns the
 * path into a key, and find binary-searches the entries, which must be sorted by key in byte
 * order. lookup then copies or Brotli-decompresses the entry into a buffer of its recorded size
 * and sets the content type, adding a charset for text types. With KOVA_ASSETS_STORED, entries are
 * copied as they are.
 */
#include "shell/assets.h"

#ifndef KOVA_ASSETS_STORED
#include <brotli/decode.h>
#endif

#include <algorithm>
#include <cstdint>

namespace kova::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the '%': "%2F" becomes '/', while "%zz" or a trailing
    // "%4" stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string asset_key_for_path(std::string_view request_path) {
  const auto end = request_path.find_first_of("?#");
  std::string key = percent_decoded(request_path.substr(0, end));
  // "/a.js?v=1" gives "/a.js", "?v=1" gives "" and so the page, and "app.js" gives "/app.js".
  if (key.empty() || key == "/") return "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  return key;
}

std::string_view mime_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},      {".htm", "text/html"},    {".js", "text/javascript"},
      {".mjs", "text/javascript"}, {".css", "text/css"},     {".json", "application/json"},
      {".png", "image/png"},       {".webp", "image/webp"},  {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
      {".ico", "image/x-icon"},    {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".txt", "text/plain"},
  };
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // An extension counts only after the last '/': "/v1.2/readme" has none and is served as
  // octet-stream, while "/LOGO.PNG" matches ".png" after lowering.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string extension = lower(key.substr(dot));
    for (const auto& kind : kinds) {
      if (kind.extension == extension) return kind.mime;
    }
  }
  return "application/octet-stream";
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Finds the first entry whose key is not below the requested one; the match then needs exact
  // equality.
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const EmbeddedAsset& entry, std::string_view k) { return std::string_view(entry.key) < k; });
  if (it == entries_.end() || std::string_view(it->key) != key) return nullptr;
  return &*it;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.emplace_back(entry.key);
  return out;
}

std::optional<ServedAsset> AssetTable::lookup(std::string_view request_path) const {
  const std::string key = asset_key_for_path(request_path);
  const EmbeddedAsset* entry = find(key);
  if (entry == nullptr) return std::nullopt;

  ServedAsset served;
  served.bytes.resize(entry->original_size);
  std::size_t decoded = entry->original_size;
#ifdef KOVA_ASSETS_STORED
  // A stored build cannot serve an entry whose sizes differ, so such an entry is treated as
  // missing.
  if (entry->size != entry->original_size) return std::nullopt;
  std::copy(entry->data, entry->data + entry->size, reinterpret_cast<unsigned char*>(served.bytes.data()));
  (void)decoded;
#else
  // Empty files skip the decoder and are served with no bytes.
  if (entry->original_size > 0) {
    const auto status = BrotliDecoderDecompress(entry->size, entry->data, &decoded,
                                                reinterpret_cast<std::uint8_t*>(served.bytes.data()));
    // A decoder failure or a short result returns nothing rather than part of a file.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->original_size) return std::nullopt;
  }
#endif
  served.mime_type = std::string(mime_type_for(key));
  // rfind with position 0 is a prefix test for "text/".
  const bool text = served.mime_type.rfind("text/", 0) == 0 || served.mime_type == "application/json" ||
                    served.mime_type == "image/svg+xml";
  if (text) served.charset = "utf-8";
  return served;
}

AssetTable page_asset_table() { return AssetTable({page_assets, page_assets_count}); }
AssetTable icon_asset_table() { return AssetTable({icon_assets, icon_assets_count}); }

}  // namespace kova::shell
