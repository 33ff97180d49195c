#include "engine/format_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using kova::scanner::format_bytes;

constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;

TEST(FormatBytes, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1075, "1.0 KB"},  // 1.0498...
      {1076, "1.1 KB"},  // 1.0507...
      {1280, "1.2 KB"},  // exactly 1.25: the tie goes to the even digit
      {1792, "1.8 KB"},  // exactly 1.75: the tie goes to the even digit
      {1536, "1.5 KB"},
      {kMiB - 1, "1024.0 KB"},  // the unit is not revised after rounding
      {kMiB, "1.0 MB"},
      {kMiB + kMiB / 4, "1.2 MB"},
      {kGiB - 1, "1024.0 MB"},
      {kGiB, "1.00 GB"},
      {kGiB + kGiB / 8, "1.12 GB"},      // exactly 1.125
      {kGiB + 3 * kGiB / 8, "1.38 GB"},  // exactly 1.375
      {kGiB + kGiB / 200, "1.00 GB"},    // 1.00499... below the tie
      {kTiB - 1, "1024.00 GB"},
      {kTiB, "1.00 TB"},
      {kTiB * 1536, "1536.00 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16777216.00 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.expected) << c.bytes;
}

}  // namespace
