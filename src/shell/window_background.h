// The colour the window shows behind the page, remembered from one start to
// the next. The page's theme lives in the page's own storage, which only the
// page can read once it runs; until then the window would show its toolkit's
// grey, and a dark page would arrive in a light window. The page therefore
// tells the window its background colour whenever it applies a theme
// (plugin:window.set_background_color), and the window keeps that colour in a
// small file of the data folder to paint itself with from the first frame of
// the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kova::shell {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Colour&) const = default;
};

// An opaque colour as a style sheet writes it: "#rrggbb" (either case) or
// "rgb(r, g, b)" with whole numbers 0 to 255, the form a browser reports a
// computed colour in. Anything else, a transparent colour included, is
// nothing.
std::optional<Colour> parse_css_colour(std::string_view text);

// "#rrggbb", lower case.
std::string css_hex(Colour colour);

// The remembered colour, kept in one file.
class RememberedBackground {
 public:
  explicit RememberedBackground(std::string path) : path_(std::move(path)) {}

  // The colour of the last start; nothing when there is no file or it holds
  // anything but a colour.
  std::optional<Colour> read() const;
  // Replaces the file atomically; an unchanged colour is not written again.
  Status remember(Colour colour);

 private:
  std::string path_;
  std::optional<Colour> last_written_;
};

}  // namespace kova::shell
