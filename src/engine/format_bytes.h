// The one display form of a byte count: 1024-based units B, KB, MB, GB, TB.
#pragma once

#include <cstdint>
#include <string>

namespace kova::scanner {

std::string format_bytes(std::uint64_t bytes);

}  // namespace kova::scanner
