#include "engine/item_parts.h"

#include "platform/paths.h"

namespace kova::models {

std::string joined_path(const PathParts& path) { return platform::join_path(path.root, path.key); }

std::string reason_of(const ReasonParts& reason) {
  std::string text(reason.text);
  if (reason.with_sizes) {
    text += " (";
    text += std::to_string(reason.first);
    text += " vs ";
    text += std::to_string(reason.second);
    text += ')';
  }
  return text;
}

PlannedItem make_item(const PlannedItemParts& parts) {
  PlannedItem item;
  item.relative_path = std::string(parts.relative_path);
  if (parts.source_path) item.source_path = joined_path(*parts.source_path);
  if (parts.dest_path) item.dest_path = joined_path(*parts.dest_path);
  item.action = parts.action;
  item.size_bytes = parts.size_bytes;
  item.reason = reason_of(parts.reason);
  return item;
}

}  // namespace kova::models
