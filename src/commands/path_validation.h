// The check that the run and preview commands make before they plan: the
// destination must be given, every source must exist, no source may be the
// destination, contain it or lie inside it, and no two sources may land in
// one place of the destination.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/white_space.h"

namespace kova::commands {

// The first violation as the message the page shows, or nothing when the
// paths are acceptable. Blank sources are skipped; messages quote the trimmed
// texts exactly as the caller wrote them.
std::optional<std::string> validate_sync_paths(const std::vector<std::string>& sources,
                                               const std::string& destination);

using text::is_blank;
using text::trim_white_space;

}  // namespace kova::commands
