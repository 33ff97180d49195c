// A planned item as the parts its texts are made of, before any of them is
// joined: a path is a root's text and a key below it, a reason a fixed text
// and, for a change of size, the two sizes. A run's plan makes each item
// from its parts (assign_item); a preview's reply is written from the parts
// straight into the reply's text, so the two always say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/models.h"

namespace kova::models {

// A path below a root: the root's text joined with the key by the
// platform's rule (a separator put between them unless the root ends in one).
struct PathParts {
  std::string_view root;
  std::string_view key;
};

// A reason's text: the fixed text alone, or, for a change of size, the text
// followed by " (" the first size " vs " the second size ")".
struct ReasonParts {
  std::string_view text;
  bool with_sizes = false;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

struct PlannedItemParts {
  std::string_view relative_path;
  std::optional<PathParts> source_path;
  std::optional<PathParts> dest_path;
  ActionKind action = ActionKind::CopyNew;
  std::uint64_t size_bytes = 0;
  ReasonParts reason;
};

std::string reason_of(const ReasonParts& reason);

// Writes the item the parts make into item (its texts' storage reused); the
// run-only fields are left as they were.
void assign_item(PlannedItem& item, const PlannedItemParts& parts);

}  // namespace kova::models
