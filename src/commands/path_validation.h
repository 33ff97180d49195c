// The check that the run and preview commands make before they plan: the
// destination must be given, every source must exist, no source may be the
// destination, contain it or lie inside it, and no two sources may land in
// one place of the destination.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/reserved_names.h"
#include "engine/white_space.h"

namespace kova::commands {

// The first violation as the message the page shows, or nothing when the
// paths are acceptable. Blank sources are skipped; messages quote the trimmed
// texts exactly as the caller wrote them. places says how the sources land
// and where the run writes its report: no source may land on a place the
// backup keeps for itself.
std::optional<std::string> validate_sync_paths(const std::vector<std::string>& sources,
                                               const std::string& destination,
                                               const sync_engine::ReservedPlaces& places = {});

using text::is_blank;
using text::trim_white_space;

}  // namespace kova::commands
