#include "engine/format_bytes.h"

#include <array>
#include <cstdio>

namespace kova::scanner {

namespace {

// The quotient is exact (a power-of-two divisor only moves the exponent), and
// printf rounds the exact binary value to nearest with ties to even, which is
// the rounding the display promises. The unit is chosen from the count before
// rounding and never revised, so 2^20 - 1 bytes read "1024.0 KB".
std::string scaled(std::uint64_t bytes, std::uint64_t divisor, int decimals, const char* unit) {
  std::array<char, 64> buffer{};
  const double value = static_cast<double>(bytes) / static_cast<double>(divisor);
  const int written = std::snprintf(buffer.data(), buffer.size(), "%.*f %s", decimals, value, unit);
  return std::string(buffer.data(), written > 0 ? static_cast<std::size_t>(written) : 0);
}

}  // namespace

std::string format_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
  if (bytes < kKiB) return std::to_string(bytes) + " B";
  if (bytes < kMiB) return scaled(bytes, kKiB, 1, "KB");
  if (bytes < kGiB) return scaled(bytes, kMiB, 1, "MB");
  if (bytes < kTiB) return scaled(bytes, kGiB, 2, "GB");
  return scaled(bytes, kTiB, 2, "TB");
}

}  // namespace kova::scanner
