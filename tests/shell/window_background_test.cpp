// The colour the window paints itself with before the page: read from a
// style sheet's forms, kept in a file of the data folder between starts.
#include "shell/window_background.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_tree.h"

namespace kova::shell {
namespace {

using kova::testing::TempTree;

// Accepts #rrggbb in either case, and lowercase rgb() with three whole numbers from 0 to 255 and
// free spacing. Whitespace around the whole text is ignored, as "  #070d18\n" shows. Wrong hex
// length, no "#", decimals, negatives, a fourth value, rgba, RGB and names give nothing.
TEST(WindowBackground, ReadsTheOpaqueFormsOfAStyleSheet) {
  const struct {
    const char* text;
    std::optional<Colour> colour;
  } rows[] = {
      {"#0b1329", Colour{0x0b, 0x13, 0x29}},
      {"#F0F7FF", Colour{0xf0, 0xf7, 0xff}},
      {"  #070d18\n", Colour{7, 13, 24}},
      {"rgb(7, 13, 24)", Colour{7, 13, 24}},
      {"rgb(255,255,255)", Colour{255, 255, 255}},
      {"rgb( 0 , 1 , 2 )", Colour{0, 1, 2}},
      {"", std::nullopt},
      {"#0b132", std::nullopt},
      {"#0b13299", std::nullopt},
      {"#0g1329", std::nullopt},
      {"0b1329", std::nullopt},
      {"rgb(7, 13)", std::nullopt},
      {"rgb(7, 13, 24, 1)", std::nullopt},
      {"rgb(7, 13, 256)", std::nullopt},
      {"rgb(-1, 13, 24)", std::nullopt},
      {"rgb(7.5, 13, 24)", std::nullopt},
      {"rgb(7, 13, 24", std::nullopt},
      {"rgba(7, 13, 24, 1)", std::nullopt},
      {"RGB(7, 13, 24)", std::nullopt},
      {"navy", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_css_colour(row.text), row.colour) << '"' << row.text << '"';
  // css_hex writes two lowercase hex digits per channel.
  EXPECT_EQ(css_hex(Colour{0x0b, 0x13, 0x29}), "#0b1329");
}

TEST(WindowBackground, TheRememberedColourOutlivesTheWindow) {
  TempTree tree;
  const std::string file = tree.path("data/window-background").string();
  std::filesystem::create_directories(tree.path("data"));
  // A missing file reads as no colour rather than as an error.
  EXPECT_FALSE(RememberedBackground(file).read().has_value());  // a first start

  {
    // Scoped so the first object is destroyed before the next one reads. This shows the colour
    // lives in the file, not in the object.
    RememberedBackground first(file);
    ASSERT_TRUE(first.remember(Colour{7, 13, 24}).ok());
  }
  RememberedBackground next(file);
  EXPECT_EQ(next.read(), (Colour{7, 13, 24}));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stored as lowercase #rrggbb and one newline: 7, 13, 24 becomes "#070d18\n".
  EXPECT_EQ(text, "#070d18\n");
  // Nothing but the file itself is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("data")), {}), 1);

  // Remembering again replaces the colour, and a fresh reader sees the new one.
  ASSERT_TRUE(next.remember(Colour{0xf8, 0xfa, 0xfc}).ok());
  EXPECT_EQ(RememberedBackground(file).read(), (Colour{0xf8, 0xfa, 0xfc}));
}

TEST(WindowBackground, AnythingButAColourInTheFileIsNoColour) {
  TempTree tree;
  // The file reader is stricter than the style sheet parser. The rgb() form, a repeated value,
  // empty text and binary bytes all read as no colour.
  for (const char* content : {"", "dark\n", "rgb(7, 13, 24)\n", "#070d18#070d18\n", "\x01\x02\x03"}) {
    tree.file("window-background", content);
    EXPECT_FALSE(RememberedBackground(tree.path("window-background").string()).read().has_value())
        << '"' << content << '"';
  }
  // A folder in its place: nothing read, and keeping a colour fails without
  // harm.
  std::filesystem::remove(tree.path("window-background"));
  tree.dir("window-background");
  RememberedBackground blocked(tree.path("window-background").string());
  EXPECT_FALSE(blocked.read().has_value());
  // A folder where the file belongs makes remembering report failure through its status.
  EXPECT_FALSE(blocked.remember(Colour{1, 2, 3}).ok());
}

}  // namespace
}  // namespace kova::shell
