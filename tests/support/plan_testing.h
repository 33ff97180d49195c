// Helpers for tests that compare plans: readable failure output for planned
// items, an item builder and the list of keys of a plan.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/models.h"

namespace kova::models {

inline void PrintTo(const PlannedItem& item, std::ostream* out) {
  *out << "{" << item.relative_path << ", " << item.source_path.value_or("null") << " -> "
       << item.dest_path.value_or("null") << ", " << to_string(item.action) << ", " << item.size_bytes << ", \""
       << item.reason << "\"}";
}

}  // namespace kova::models

namespace kova::testing {

// Short names for the modes and policies in plan tables.
namespace plan_modes {
constexpr auto kSafe = models::SyncMode::SafeBackup;
constexpr auto kMirror = models::SyncMode::ExactMirror;
constexpr auto kTwoWay = models::SyncMode::TwoWaySync;
constexpr auto kRestore = models::MissingFilePolicy::RestoreToDestination;
constexpr auto kDeleteSource = models::MissingFilePolicy::DeleteFromSource;
}  // namespace plan_modes

inline models::PlannedItem planned_item(std::string relative, std::optional<std::string> from,
                                        std::optional<std::string> to, models::ActionKind action,
                                        std::uint64_t size, std::string reason) {
  return {std::move(relative), std::move(from), std::move(to), action, size, std::move(reason)};
}

// The plan's items without what the plan saw at each item's place and
// without the versions a run keeps in any case, to be compared with items
// made by hand; tests of those look at them directly.
inline std::vector<models::PlannedItem> items_of(const models::SyncPreview& plan) {
  std::vector<models::PlannedItem> items = plan.items;
  for (auto& item : items) {
    item.seen.reset();
    item.keep_replaced = false;
  }
  return items;
}

// The relative paths of the plan's items, in plan order.
inline std::vector<std::string> keys_of(const models::SyncPreview& plan) {
  std::vector<std::string> keys;
  for (const auto& item : plan.items) keys.push_back(item.relative_path);
  return keys;
}

}  // namespace kova::testing
