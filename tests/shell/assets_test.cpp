// The embedded page: every file of ui/ is in the executable and served by its
// path, query strings and fragments do not matter, unknown paths are not found.
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#ifndef KOVA_UI_DIR
#error "KOVA_UI_DIR must point at the page's source folder"
#endif

namespace kova::shell {
namespace {

// Reads the file in binary mode, so line endings are compared unchanged with the embedded bytes. A
// file that cannot be opened yields an empty string.
std::string read_source(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Checks both directions. Each regular file under the source folder must be in the table with the
// same bytes, and the table may hold no key that the folder lacks.
TEST(PageAssets, EveryFileOfTheSourceFolderIsServedByteForByte) {
  const AssetTable table = page_asset_table();
  const std::filesystem::path root = KOVA_UI_DIR;
  std::set<std::string> source_keys;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // The key is "/" plus the path relative to the root, written with forward slashes. For
    // example, js/frame.js under the root becomes "/js/frame.js", and the key is the same on every
    // platform.
    const std::string key = "/" + std::filesystem::relative(entry.path(), root).generic_string();
    source_keys.insert(key);
    const auto served = table.lookup(key);
    // ASSERT stops this test at the first missing file, because the dereference of served below
    // would otherwise be invalid.
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(served->bytes, read_source(entry.path())) << key;
  }
  EXPECT_TRUE(source_keys.count("/index.html"));
  const auto keys = table.keys();
  // Comparing as sets ignores order and any repeats in keys(), so only membership on both sides
  // counts.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), source_keys);
}

// The page is several scripts and style sheets: each one the markup names
// must be in the table, or the page starts without it.
TEST(PageAssets, EveryScriptAndStyleSheetOfThePageIsServed) {
  const AssetTable table = page_asset_table();
  const auto page = table.lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  // Captures the quoted value of <script src="..."> and <link rel="stylesheet" href="...">. Other
  // attribute orders or quoting styles are not matched.
  const std::regex reference(R"re(<(?:script src|link rel="stylesheet" href)="([^"]+)")re");
  std::set<std::string> named;
  for (std::sregex_iterator it(page->bytes.begin(), page->bytes.end(), reference), end; it != end; ++it) {
    const std::string request = (*it)[1];
    // A reference may carry a query such as "?v=3.0", so it is reduced to its key before being
    // recorded. The lookup below is given the unreduced path.
    named.insert(asset_key_for_path("/" + request));
    const auto served = table.lookup("/" + request);
    ASSERT_TRUE(served.has_value()) << request;
    EXPECT_FALSE(served->bytes.empty()) << request;
  }
  EXPECT_TRUE(named.count("/js/frame.js"));
  EXPECT_TRUE(named.count("/js/start.js"));
  EXPECT_TRUE(named.count("/css/frame.css"));
  // Every script and style sheet of the folder is one the page loads.
  for (const auto& key : table.keys()) {
    if (key.ends_with(".js") || key.ends_with(".css")) {
      EXPECT_TRUE(named.count(key)) << key << " is not loaded by the page";
    }
  }
}

TEST(PageAssets, RequestPathsMapToKeys) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Per these cases, the key drops everything from the first "?" or "#" on. Empty and "/" map to
  // "/index.html", a missing leading slash is added, valid percent escapes are decoded, and an
  // invalid one such as "%zz" is kept as written.
  const Case cases[] = {
      {"/app.js?v=3.0", "/app.js"},
      {"/js/frame.js?v=3.0", "/js/frame.js"},
      {"/style.css?v=3.0#x", "/style.css"},
      {"/index.html#top", "/index.html"},
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/?v=1", "/index.html"},
      {"app.js", "/app.js"},
      {"/a%20b.png", "/a b.png"},
      {"/bad%zz", "/bad%zz"},
      {"/assets/x.webp", "/assets/x.webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
}

TEST(PageAssets, QueryStringIsIgnoredWhenServing) {
  const AssetTable table = page_asset_table();
  const auto plain = table.lookup("/js/frame.js");
  const auto versioned = table.lookup("/js/frame.js?v=3.0");
  ASSERT_TRUE(plain && versioned);
  EXPECT_EQ(plain->bytes, versioned->bytes);
  EXPECT_EQ(versioned->mime_type, "text/javascript");
  EXPECT_EQ(versioned->charset, "utf-8");
}

TEST(PageAssets, UnknownPathsAreNotFound) {
  const AssetTable table = page_asset_table();
  // Lookup is exact and case-sensitive. Trailing or doubled slashes, "..", folders and near-miss
  // names all miss instead of being normalised.
  for (const char* path : {"/missing.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/../ui/index.html",
                           "/assets/", "//index.html"}) {
    EXPECT_FALSE(table.lookup(path).has_value()) << path;
  }
}

TEST(PageAssets, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* key;
    const char* mime;
  };
  // The extension match ignores case, as "WEBP" shows. A dot in a folder name does not count, so
  // "/dir.d/file" has no extension and gets octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/a/b.png", "image/png"},
      {"/a/b.WEBP", "image/webp"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/noextension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.key), c.mime) << c.key;
}

TEST(PageAssets, ADamagedStreamIsNotServed) {
  // These four bytes are not a readable stream. The table still lists the key, but lookup gives
  // nothing rather than damaged bytes.
  const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34};
  const EmbeddedAsset entries[] = {{"/broken.js", garbage, sizeof garbage, 100}};
  const AssetTable table(entries);
  EXPECT_TRUE(table.contains("/broken.js"));
  EXPECT_FALSE(table.lookup("/broken.js").has_value());
}

TEST(IconAssets, TheWindowIconIsEmbeddedInItsSizes) {
  const AssetTable icons = icon_asset_table();
  for (const char* key : {"/32x32.png", "/128x128.png", "/128x128@2x.png"}) {
    const auto icon = icons.lookup(key);
    ASSERT_TRUE(icon.has_value()) << key;
    // A PNG file starts with one signature byte and then the letters "PNG", so bytes 1 to 3 show
    // that the entry is a real PNG image.
    EXPECT_EQ(icon->bytes.substr(1, 3), "PNG") << key;
  }
}

}  // namespace
}  // namespace kova::shell
