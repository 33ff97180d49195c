/*
 * Turns a planned item's parts into its stored texts: reason_of joins a reason with its two sizes,
 * and assign_item writes every planned field into an existing PlannedItem, reusing its strings
 * where it can.
 */
#include "engine/item_parts.h"

#include "platform/paths.h"

namespace kova::models {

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

void assign_item(PlannedItem& item, const PlannedItemParts& parts) {
  item.relative_path.assign(parts.relative_path);
  const auto assign_path = [](std::optional<std::string>& path, const std::optional<PathParts>& path_parts) {
    if (!path_parts) {
      path.reset();
      return;
    }
    // An absent path is first made an empty string, so the join has a string to write into.
    if (!path) path.emplace();
    platform::assign_joined_path(*path, path_parts->root, path_parts->key);
  };
  assign_path(item.source_path, parts.source_path);
  assign_path(item.dest_path, parts.dest_path);
  item.action = parts.action;
  item.size_bytes = parts.size_bytes;
  if (parts.reason.with_sizes) {
    item.reason = reason_of(parts.reason);
  } else {
    item.reason.assign(parts.reason.text);
  }
}

}  // namespace kova::models
