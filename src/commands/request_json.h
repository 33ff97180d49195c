// Reading the JSON text of one call (a bridge message, a harness line) with a
// bound on its nesting. Parsing is iterative, but copying, comparing and
// writing a value recurse once per level, so a call nested many thousands of
// levels deep would overflow the stack of whichever thread touched it first.
// Such a text is refused here, while it is read, before any value exists
// that could be copied.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::commands {

// The deepest nesting of arrays and objects that a call may have, its own
// envelope included; far beyond anything the page sends.
inline constexpr std::size_t kMaxRequestNesting = 512;

// The failure text for a call nested deeper than kMaxRequestNesting.
inline constexpr std::string_view kRequestTooDeep = "JSON nested deeper than 512 levels";

struct ParsedRequest {
  // The whole value; after a failure, the part read before it (scalars in it
  // are complete, a container may lack its end), so that a caller can still
  // find the call's id.
  nlohmann::json value;
  // Empty when the text was read whole; otherwise kRequestTooDeep or the JSON
  // reader's description of the syntax error.
  std::string error;
  bool too_deep = false;

  bool ok() const { return error.empty(); }
};

// Reads one JSON text (the whole text must be one value). Reading stops at the
// first container that would open below kMaxRequestNesting levels, so neither
// time nor memory grow with the depth of what follows.
ParsedRequest parse_request_json(std::string_view text);

}  // namespace kova::commands
