// A kept version's name fits the file system's limit on names as that system
// counts it: bytes on Linux, UTF-16 units on Windows.
#include <gtest/gtest.h>

#include <string>

#include "engine/file_versions.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

#ifdef _WIN32
constexpr bool kUnitsAreUtf16 = true;
#else
constexpr bool kUnitsAreUtf16 = false;
#endif

TEST(VersionNameLength, CountsAsTheFileSystemCountsNames) {
  const std::string e_acute = "\xC3\xA9";         // 2 bytes, 1 UTF-16 unit
  const std::string smile = "\xF0\x9F\x98\x80";   // 4 bytes, 2 UTF-16 units
  EXPECT_EQ(platform::name_length("a"), 1U);
  EXPECT_EQ(platform::name_length(e_acute), kUnitsAreUtf16 ? 1U : 2U);
  EXPECT_EQ(platform::name_length(smile), kUnitsAreUtf16 ? 2U : 4U);

  const std::string stamp = "1700000000_000042";
  const std::string suffix = ".1700000000_000042.bak";  // 22
  const struct {
    std::string name;
    std::size_t limit;
    std::string linux_start;
    std::string windows_start;
  } rows[] = {
      {e_acute + e_acute + e_acute + e_acute, 25, e_acute, e_acute + e_acute + e_acute},
      {smile + smile, 26, smile, smile + smile},
      {smile + smile, 25, "", smile},
      {"abcdef", 25, "abc", "abc"},
  };
  for (const auto& row : rows) {
    const std::string made = version_file_name(row.name, stamp, 0, row.limit);
    EXPECT_EQ(made, (kUnitsAreUtf16 ? row.windows_start : row.linux_start) + suffix) << row.name;
    EXPECT_LE(platform::name_length(made), row.limit) << row.name;
  }
}

}  // namespace
}  // namespace kova::sync_engine
